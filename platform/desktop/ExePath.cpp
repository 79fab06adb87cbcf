/*
 * Asks the kernel for the running program's path and derives neighbouring file names by plain
 * string work.
 */
#include "platform/desktop/ExePath.h"

#include <cerrno>
#include <cstring>
#include <limits.h>
#include <stdexcept>
#include <unistd.h>

std::string executablePath()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n < 0)
        throw std::runtime_error(std::string("Cannot read /proc/self/exe: ") + std::strerror(errno));
    // readlink writes no terminating null, so the length must come from n.
    return std::string(buffer, static_cast<size_t>(n));
}

std::string besideExecutable(const std::string& exePath, const std::string& suffix)
{
    // Under three characters, only the suffix remains.
    const size_t keep = exePath.size() >= 3 ? exePath.size() - 3 : 0;
    return exePath.substr(0, keep) + suffix;
}
