/*
 * Looks for the uinput rule where udev reads it, then falls back to the program folder's copy
 * without checking that it exists.
 */
#include "platform/desktop/Installed.h"

#include <sys/stat.h>

bool isPackageFolder(const std::string& folder)
{
    return folder == PackageFolder;
}

UinputRule uinputRule(const std::string& executable, const std::function<bool(const std::string&)>& isFile)
{
    // /etc comes first, so an administrator's rule wins over the package's.
    for (const char* rules : {"/etc/udev/rules.d/", "/usr/lib/udev/rules.d/"}) {
        const std::string path = rules + UinputRuleName;
        if (isFile(path))
            return {path, true};
    }
    const size_t slash = executable.rfind('/');
    // "/opt/x/nalvero.bin" gives "/opt/x"; a bare name gives ".".
    const std::string folder = slash == std::string::npos ? std::string(".") : executable.substr(0, slash);
    return {folder + "/udev/" + UinputRuleName, false};
}

UinputRule uinputRule(const std::string& executable)
{
    return uinputRule(executable, [](const std::string& path) {
        struct stat st {};
        // stat follows links, so a link to a regular file counts.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
}
