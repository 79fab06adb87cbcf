#include "platform/files/AtomicFile.h"

#include "platform/files/UniqueFd.h"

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

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The file a save writes: symbolic links are followed to the file they name,
// which need not exist yet, so that the links stay and the file gets the new
// content. Empty when the links go round in a loop.
std::string finalTarget(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) { // the kernel's own limit
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<size_t>(n) >= link.size())
            return current; // changed meanwhile: what stat says of it decides
        link.resize(static_cast<size_t>(n));
        current = link.front() == '/' ? link : folderOf(current) + "/" + link;
    }
    return {};
}

// The temporary file of one save: closed and removed unless it was renamed.
struct TemporaryFile {
    std::string name;
    UniqueFd fd;
    bool renamed = false;

    ~TemporaryFile()
    {
        fd.reset(); // closed before it is removed
        if (!name.empty() && !renamed)
            ::unlink(name.c_str());
    }
};

} // namespace

ssize_t systemWrite(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}

namespace {

bool writeAll(int fd, const std::string& bytes, const FileWriteFunction& write)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Empties the open file and writes `bytes` into it from the start.
bool rewrite(int fd, const std::string& bytes, const FileWriteFunction& write)
{
    return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, bytes, write) && ::fsync(fd) == 0;
}

// The folder will not take a temporary file, but the file itself may be
// written: write it where it is, its old content kept in memory and written
// back when the new one does not get in whole.
void rewriteInPlace(const std::string& target, const std::string& bytes, const FileWriteFunction& write,
                    const std::string& cannotCreate)
{
    const UniqueFd file(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid())
        throw std::runtime_error(cannotCreate);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error(cannotCreate);

    std::string old;
    if (readToEnd(file.get(), old).outcome != ReadToEnd::Outcome::Done) // what cannot be read cannot be put back
        throw std::runtime_error(cannotCreate);
    if (rewrite(file.get(), bytes, write))
        return;
    rewrite(file.get(), old, write); // the error is the same whether this works or not
    throw std::runtime_error("Stream write error");
}

// Makes a rename durable. The new content is in place either way, so a folder
// that cannot be opened or synced does not fail the save.
void flushFolder(const std::string& folder)
{
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

} // namespace

void replaceFileAtomically(const std::string& path, const std::string& bytes, const FileWriteFunction& write)
{
    const std::string cannotCreate = "Cannot create file " + path;
    const std::string target = finalTarget(path);
    if (target.empty())
        throw std::runtime_error(cannotCreate);

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        throw std::runtime_error(cannotCreate);
    // A device, a folder or a FIFO is never replaced by a file.
    if (exists && !S_ISREG(old.st_mode))
        throw std::runtime_error(cannotCreate);
    // Replacing through the folder would get round a file the user may not
    // write; such a file cannot be created anew, so it stays.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0
        && (errno == EACCES || errno == EPERM || errno == EROFS))
        throw std::runtime_error(cannotCreate);

    TemporaryFile temp;
    std::string pattern = target + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM)) {
            rewriteInPlace(target, bytes, write, cannotCreate);
            return;
        }
        throw std::runtime_error(cannotCreate);
    }
    temp.name = pattern;
    temp.fd.reset(fd);

    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(fd, mode) != 0)
        throw std::runtime_error(cannotCreate);

    if (!writeAll(fd, bytes, write))
        throw std::runtime_error("Stream write error");
    // Delayed allocation can still run out of room here, or at close.
    if (::fsync(fd) != 0)
        throw std::runtime_error("Stream write error");
    if (temp.fd.close() != 0)
        throw std::runtime_error("Stream write error");

    if (::rename(temp.name.c_str(), target.c_str()) != 0)
        throw std::runtime_error("Cannot replace file " + path + ": " + reason(errno));
    temp.renamed = true;
    flushFolder(folderOf(target));
}
