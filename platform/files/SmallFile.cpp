/*
 * Reads a whole regular file into memory, or reports why it could not. The path is checked by
 * type, opened, then checked again through the descriptor, and only then read under the limit.
 * Each failure goes through failed, so a result with a problem carries no partial bytes.
 */
#include "platform/files/SmallFile.h"

#include "platform/files/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SmallFile failed(SmallFile::Problem problem, int error)
{
    SmallFile result;
    result.problem = problem;
    result.error = error;
    return result;
}

SmallFile notRegular(const struct stat& st)
{
    return failed(SmallFile::Problem::NotRegular, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

} // namespace

SmallFile readSmallFile(const std::string& path, size_t limit)
{
    // Looked at before it is opened: opening a device can act on it.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return failed(SmallFile::Problem::CannotOpen, errno);
    if (!S_ISREG(before.st_mode))
        return notRegular(before);

    // Should a FIFO take the file's place after the stat, O_NONBLOCK keeps open from waiting for a
    // writer; O_NOCTTY keeps a terminal from becoming the controlling one.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid())
        return failed(SmallFile::Problem::CannotOpen, errno);

    // Whatever was put in its place meanwhile is looked at again.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return failed(SmallFile::Problem::ReadFailed, errno);
    if (!S_ISREG(st.st_mode))
        return notRegular(st);
    // The sign is tested before the cast, which would turn a negative size into a huge one. A file
    // of exactly the limit passes.
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return failed(SmallFile::Problem::TooLarge, EFBIG);

    SmallFile result;
    result.bytes.reserve(static_cast<size_t>(st.st_size));
    const ReadToEnd read = readToEnd(file.get(), result.bytes, limit);
    switch (read.outcome) {
    case ReadToEnd::Outcome::Done:
        break;
    case ReadToEnd::Outcome::Failed:
        return failed(SmallFile::Problem::ReadFailed, read.error);
    case ReadToEnd::Outcome::TooLarge: // it grew while being read
        return failed(SmallFile::Problem::TooLarge, EFBIG);
    }
    return result;
}

std::string smallFileLimitText(size_t limit)
{
    // 2097152 gives "2 MiB"; 1000 is no whole number of mebibytes and gives "1000 B".
    if (limit % (size_t{1} << 20) == 0)
        return std::to_string(limit >> 20) + " MiB";
    return std::to_string(limit) + " B";
}
