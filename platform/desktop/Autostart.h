#pragma once
// The autostart value: the program starts with the desktop when the entry
// autostart/Nalvero.desktop exists under the user's config folder, and the
// entry's Exec holds the executable's full path.
#include <string>

class AutostartStore {
public:
    virtual ~AutostartStore() = default;
    virtual bool exists() const = 0;
    // Throws std::runtime_error "Failed to set data for 'Nalvero'", also when
    // no valid entry can start that path (one that is not UTF-8).
    virtual void write(const std::string& executablePath) = 0;
    // A missing entry, or one that cannot be removed, is ignored.
    virtual void remove() = 0;
};

// The XDG autostart entry in `configFolder` (normally ~/.config). With a
// scale factor (QT_SCALE_FACTOR's value, when the program was started with
// one) the entry starts the program with the same scale.
class XdgAutostart : public AutostartStore {
public:
    explicit XdgAutostart(std::string configFolder, std::string scaleFactor = {});
    // The user's config folder as Qt's standard paths give it.
    static std::string userConfigFolder();

    std::string entryPath() const;
    bool exists() const override;
    void write(const std::string& executablePath) override;
    void remove() override;

private:
    std::string configFolder_;
    std::string scaleFactor_;
};

// A scale factor that may go into an entry: a positive decimal number such as
// "2" or "1.5", nothing else (the variable's value is never run as text).
bool isScaleFactor(const std::string& text);

// The Exec value that starts exactly `path` with no arguments: the path in
// double quotes with ", `, $ and \ escaped, % doubled, then the escapes of a
// desktop entry's string values (\\, \n, \t, \r). A path with a % in it is
// run through /bin/sh, as GLib's launchers would not start it otherwise.
// With a scale factor that isScaleFactor accepts, the program is started
// through env with QT_SCALE_FACTOR set to it (and through /bin/sh when the
// path holds a "=", which env would take for a variable); another one is left
// out.
std::string desktopEntryExec(const std::string& path, const std::string& scaleFactor = {});

// The whole entry for `executablePath`.
std::string autostartEntryText(const std::string& executablePath, const std::string& scaleFactor = {});
