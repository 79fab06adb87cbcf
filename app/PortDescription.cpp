/*
 * Resolves the device and each entry of the by-id folder to real paths and looks for a match; when
 * any step yields nothing, the device comes back as it was given.
 */
#include "app/PortDescription.h"

#include <dirent.h>
#include <limits.h>
#include <memory>
#include <stdlib.h>

namespace {
std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}
} // namespace

std::string portDescription(const std::string& device, const std::string& byIdFolder)
{
    if (device.rfind(byIdFolder + "/", 0) == 0)
        return device;
    const std::string target = realPath(device);
    // This also keeps a dangling link from matching: realPath gives an empty string for it, which
    // would equal an empty target.
    if (target.empty())
        return device;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(byIdFolder.c_str()), ::closedir);
    if (!folder)
        return device;
    std::string found;
    while (const dirent* e = ::readdir(folder.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // The first in name order, so that the text does not depend on the
        // folder's order.
        if (realPath(byIdFolder + "/" + name) == target && (found.empty() || name < found))
            found = name;
    }
    return found.empty() ? device : found + " (" + device + ")";
}
