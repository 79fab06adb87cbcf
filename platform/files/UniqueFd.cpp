/*
 * Closes owned descriptors and reads a descriptor to its end in blocks.
 */
#include "platform/files/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

void UniqueFd::reset(int fd) noexcept
{
    // Being handed the descriptor already held must not close it, or a dead number would be kept.
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() noexcept
{
    // Released first, so the destructor cannot close the same number again, even after a failed
    // close.
    const int fd = release();
    return fd >= 0 ? ::close(fd) : 0;
}

ReadToEnd readToEnd(int fd, std::string& bytes, size_t limit)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {ReadToEnd::Outcome::Failed, errno};
        }
        bytes.append(buffer, static_cast<size_t>(n));
        // Tested after the append, so bytes can end up to one buffer over the limit.
        if (bytes.size() > limit)
            return {ReadToEnd::Outcome::TooLarge, 0};
    }
}
