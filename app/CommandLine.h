#pragma once
// What the program does with its command line, decided before anything else
// is made: no display is needed and no file is touched for --help and
// --version, and an argument it does not know ends it at once.
#include <string>
#include <vector>

struct CommandLineAnswer {
    bool run = true;  // start the driver; otherwise print and exit
    int exitCode = 0; // when not run
    std::string out;  // for standard output
    std::string err;  // for standard error, one line
};

// Exit code for an argument the program does not take.
constexpr int UsageExitCode = 2;

// The driver's version, as its window shows it.
const char* driverVersion();

// `arguments` without the program's own name; `executable` is the running
// program's full path, from which the help names the settings file and the
// port map. The session manager's own "-session ID" (a restored session)
// passes on to Qt.
CommandLineAnswer answerCommandLine(const std::vector<std::string>& arguments, const std::string& executable);
