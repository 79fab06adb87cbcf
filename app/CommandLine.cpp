/*
 * Turns the arguments into a CommandLineAnswer and leaves the acting to the caller: it prints
 * nothing and ends nothing here. answerCommandLine compares the arguments exactly and fills either
 * out, with exit code 0, or err, with UsageExitCode. The help text is put together at run time
 * from the executable's path and the current user, so the paths and the usermod line it shows can
 * be used as printed.
 */
#include "app/CommandLine.h"

#include "platform/desktop/ExePath.h"
#include "platform/desktop/Installed.h"

#include <pwd.h>
#include <unistd.h>

const char* driverVersion()
{
    return NALVERO_VERSION;
}

namespace {

std::string folderOf(const std::string& path)
{
    // "/opt/nalvero/nalvero" gives "/opt/nalvero". A slash at index 0 is kept, so "/nalvero" gives
    // "/" and not an empty string; a path without a slash gives ".".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// An argument as one printable line: control characters (a line end among
// them) stand as "?".
std::string printable(const std::string& text)
{
    std::string shown;
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // count as below 0x20 and turn into "?".
    for (const char c : text)
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return shown;
}

// The name of the user who runs the program, as an administrator types it.
std::string userName()
{
    // getpwuid gives null for a user id without an entry in the user database; the number then
    // stands in for the name.
    const struct passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : std::to_string(::getuid());
}

std::string helpText(const std::string& executable)
{
    const std::string folder = folderOf(executable);
    std::string text =
        "Usage: nalvero [--help | --version]\n"
        "\n"
        "Nalvero drives a head-operated pointing device on a serial port: head moves\n"
        "steer the mouse pointer, blinks of the right and the left eye press the right\n"
        "and the left button. It lives in the tray; its settings window is in Polish.\n"
        "Without an argument it starts the driver.\n"
        "\n"
        "  --help     print this help and exit\n"
        "  --version  print the driver's version and exit\n"
        "\n"
        "Files (beside the program, which must be in a folder of the user's own):\n"
        "  " + besideExecutable(executable, "cfg") + "\n"
        "      the settings, written by \"Zapisz\"; a first run writes the defaults\n"
        "  " + besideExecutable(executable, "ports") + "\n"
        "      optional port map, one line a port: COM1=/dev/serial/by-id/...\n"
        "  " + folder + "/pomoc.html\n"
        "      the help page (tab \"Pomoc\")\n";
    if (isPackageFolder(folder))
        text +=
            "This is the package's copy: the nalvero command runs the user's own copy in\n"
            "~/.local/opt/nalvero, where the settings file then lives.\n";
    text += "\n"
            "Permissions: the serial adapter needs its group (dialout on Debian),\n"
            "  usermod -aG dialout " + userName() + " as root, then log in again; Wayland sessions\n"
            "  need the udev rule " + UinputRuleName + " for /dev/uinput:\n"
            "  " + uinputRule(executable).path + "\n"
            "\n"
            "Exit status: 0 when the window was closed, the session ended or a stop\n"
            "signal came, also when another driver already runs from this folder (its\n"
            "window is shown instead); 2 for an argument the program does not take;\n"
            "another value when the program could not start (no display to open).\n"
            "\n"
            "More: man nalvero, and the help page.\n";
    return text;
}

} // namespace

CommandLineAnswer answerCommandLine(const std::vector<std::string>& arguments, const std::string& executable)
{
    CommandLineAnswer answer;
    // Only the pair counts: "-session" without its ID falls through and is reported as an unknown
    // argument.
    if (arguments.empty() || (arguments.size() == 2 && arguments[0] == "-session"))
        return answer;
    answer.run = false;
    if (arguments.size() == 1 && arguments[0] == "--version") {
        answer.out = std::string("Nalvero ") + driverVersion() + "\n";
        return answer;
    }
    if (arguments.size() == 1 && arguments[0] == "--help") {
        answer.out = helpText(executable);
        return answer;
    }
    answer.exitCode = UsageExitCode;
    answer.err = "nalvero: give --help or --version alone (nalvero --help tells more)\n";
    // The message set above stays when each argument is known but they came together, as in
    // "--help --version". Otherwise the first unknown one is named, so "--help foo" reports foo.
    for (const std::string& a : arguments) {
        if (a != "--help" && a != "--version") {
            answer.err = "nalvero: unknown argument \"" + printable(a) + "\" (nalvero --help tells what it takes)\n";
            break;
        }
    }
    return answer;
}
