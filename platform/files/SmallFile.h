#pragma once
// Reading a small file the program is given (the port map, the settings file)
// so that no file in its place can hold the program up or swell it: only a
// regular file, opened without blocking (a FIFO or a device in its place would
// wait for a writer or never end), and at most a limit far above any real one.
#include <cstddef>
#include <string>

// Real files are below 1 KiB; a line of a mebibyte must still reach its own
// message (the number in it does not convert), so the limit is above that.
constexpr size_t kSmallFileLimit = size_t{2} << 20; // 2 MiB

struct SmallFile {
    enum class Problem {
        None,
        CannotOpen, // missing, or refused; `error` says why
        NotRegular, // a folder, FIFO, device or socket; `error` is EISDIR or EINVAL
        TooLarge,   // more than the limit; `error` is EFBIG
        ReadFailed, // `error` says why
    };
    Problem problem = Problem::None;
    int error = 0;
    std::string bytes; // the whole file when there is no problem
};

SmallFile readSmallFile(const std::string& path, size_t limit = kSmallFileLimit);

// "2 MiB" for the limit, as the messages say it.
std::string smallFileLimitText(size_t limit = kSmallFileLimit);
