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

// The XDG autostart entry in `configFolder` (normally ~/.config).
class XdgAutostart : public AutostartStore {
public:
    explicit XdgAutostart(std::string configFolder);
    // The user's config folder as Qt's standard paths give it.
    static std::string userConfigFolder();

    std::string entryPath() const;
    bool exists() const override;
    void write(const std::string& executablePath) override;
    void remove() override;

private:
    std::string configFolder_;
};

// The Exec value that starts exactly `path` with no arguments: the path in
// double quotes with ", `, $ and \ escaped, % doubled, then the escapes of a
// desktop entry's string values (\\, \n, \t, \r). A path with a % in it is
// run through /bin/sh, as GLib's launchers would not start it otherwise.
std::string desktopEntryExec(const std::string& path);

// The whole entry for `executablePath`.
std::string autostartEntryText(const std::string& executablePath);
