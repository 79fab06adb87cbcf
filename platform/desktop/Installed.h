#pragma once
// Where the files that come with an installed driver are: a program folder
// laid out from the sources (the folder of nalvero.bin, the rule in its udev/),
// or the Debian package (the program in /usr/lib/nalvero, the rule where udev
// reads it).
#include <functional>
#include <string>

inline const std::string UinputRuleName = "70-nalvero-uinput.rules";
// The package's program folder; the nalvero command runs a copy of it from
// a folder of the user's own.
inline const std::string PackageFolder = "/usr/lib/nalvero";

bool isPackageFolder(const std::string& folder);

struct UinputRule {
    std::string path;      // where the rule is
    bool inEffect = false; // udev reads it (the package's, or one an administrator installed)
};

// The uinput rule of the program at `executable`: one that udev already reads
// (in /etc/udev/rules.d or the package's in /usr/lib/udev/rules.d), else the
// copy in the program folder's udev/. `isFile` tells whether a regular file
// is at a path.
UinputRule uinputRule(const std::string& executable, const std::function<bool(const std::string&)>& isFile);
UinputRule uinputRule(const std::string& executable);
