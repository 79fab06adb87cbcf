#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace {

std::string reason(int error)
{
    return std::system_category().message(error);
}

// The process umask, which a newly created file honours like any
// other new file. /proc tells it without changing it; the fallback sets it
// back at once (everything here runs on the one GUI thread).
mode_t currentUmask()
{
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The file a save replaces: a symbolic link is followed so that the link
// stays and its target gets the new content.
std::string replaceTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            std::string target(resolved);
            std::free(resolved);
            return target;
        }
    }
    return path;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The temporary file of one save: closed and removed unless it was renamed.
struct TemporaryFile {
    std::string name;
    int fd = -1;
    bool renamed = false;

    ~TemporaryFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!name.empty() && !renamed)
            ::unlink(name.c_str());
    }
};

} // namespace

ssize_t systemWrite(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}

void replaceFileAtomically(const std::string& path, const std::string& bytes, const FileWriteFunction& write)
{
    const std::string target = replaceTarget(path);
    const std::string cannotCreate = "Cannot create file " + path;

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // Replacing through the folder would get round a file the user may not
    // write; such a file cannot be created anew, so it stays.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS))
        throw std::runtime_error(cannotCreate);

    TemporaryFile temp;
    std::string pattern = target + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(cannotCreate);
    temp.name = pattern;
    temp.fd = fd;

    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(fd, mode) != 0)
        throw std::runtime_error(cannotCreate);

    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("Stream write error");
        done += static_cast<size_t>(n);
    }
    // Delayed allocation can still run out of room here, or at close.
    if (::fsync(fd) != 0)
        throw std::runtime_error("Stream write error");
    temp.fd = -1;
    if (::close(fd) != 0)
        throw std::runtime_error("Stream write error");

    if (::rename(temp.name.c_str(), target.c_str()) != 0)
        throw std::runtime_error("Cannot replace file " + path + ": " + reason(errno));
    temp.renamed = true;

    // Make the rename itself durable. Some file systems cannot sync a folder
    // (EINVAL); the new content is in place either way.
    const std::string folder = folderOf(target);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        throw std::runtime_error("Cannot flush folder " + folder + ": " + reason(errno));
    if (::fsync(dirFd) != 0 && errno != EINVAL) {
        const int error = errno;
        ::close(dirFd);
        throw std::runtime_error("Cannot flush folder " + folder + ": " + reason(error));
    }
    ::close(dirFd);
}
