#include "platform/desktop/Autostart.h"

#include <QStandardPaths>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/text/QuotedText.h"

namespace {
const char* const ValueName = "Nalvero";

std::string failedToSet()
{
    return std::string("Failed to set data for '") + ValueName + "'";
}

// Creates `path` and its missing parents; the Run key always exists on the
// original system, the autostart folder need not.
bool makeFolders(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

namespace {
// One argument of the Exec key: inside double quotes, ", `, $ and \ take a
// backslash; a literal % is written %%.
std::string quotedArgument(const std::string& arg)
{
    std::string quoted = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    return quoted + '"';
}
} // namespace

bool isScaleFactor(const std::string& text)
{
    if (text.empty() || text.size() > 8 || text.front() == '.' || text.back() == '.')
        return false;
    bool dot = false, nonZero = false;
    for (const char c : text) {
        if (c == '.' && !dot)
            dot = true;
        else if (c >= '0' && c <= '9')
            nonZero = nonZero || c != '0';
        else
            return false;
    }
    return nonZero;
}

std::string desktopEntryExec(const std::string& path, const std::string& scaleFactor)
{
    const bool scaled = isScaleFactor(scaleFactor);
    // GLib's launchers look the program up before they turn %% back into %,
    // so they refuse an entry whose program has a % in its path. A shell that
    // they find runs it instead, with the path as its one argument, whatever
    // the path holds ("env" would take a path with "=" for a variable).
    std::string command = quotedArgument(path);
    if (path.find('%') != std::string::npos || (scaled && path.find('=') != std::string::npos))
        command = "/bin/sh -c " + quotedArgument("exec \"$0\"") + " " + command;
    // The same scale at the next login.
    if (scaled)
        command = "env QT_SCALE_FACTOR=" + scaleFactor + " " + command;
    // Then the escapes of every string value of the file.
    std::string value;
    for (const char c : command) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string autostartEntryText(const std::string& executablePath, const std::string& scaleFactor)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Nalvero\n"
           "Comment=Sterownik myszy sterowanej ruchem głowy\n"
           "Exec=" + desktopEntryExec(executablePath, scaleFactor) + "\n"
           "Icon=nalvero\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::string configFolder, std::string scaleFactor)
    : configFolder_(std::move(configFolder)), scaleFactor_(std::move(scaleFactor))
{
}

std::string XdgAutostart::userConfigFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
}

std::string XdgAutostart::entryPath() const
{
    return configFolder_ + "/autostart/" + ValueName + ".desktop";
}

bool XdgAutostart::exists() const
{
    struct stat st {};
    return !configFolder_.empty() && ::stat(entryPath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void XdgAutostart::write(const std::string& executablePath)
{
    // A desktop entry is UTF-8 text: a path that is not cannot be written into
    // one that any desktop would load.
    if (!isValidUtf8(executablePath) || configFolder_.empty() || !makeFolders(configFolder_ + "/autostart"))
        throw std::runtime_error(failedToSet());
    try {
        replaceFileAtomically(entryPath(), autostartEntryText(executablePath, scaleFactor_));
    } catch (const std::exception&) {
        throw std::runtime_error(failedToSet());
    }
}

void XdgAutostart::remove()
{
    if (!configFolder_.empty())
        ::unlink(entryPath().c_str());
}
