#pragma once
// A file descriptor that closes itself, and reading one to its end: the two
// things every place that opens a file here needs, written once.
#include <cstddef>
#include <limits>
#include <string>

// Owns one descriptor (or none, -1) and closes it exactly once: when it goes,
// when it is given another, or by close(). Moving hands the descriptor over and
// leaves the source empty.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the one held, if any, and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now, for a caller that must know: a write's last error can show
    // only at close. 0 when nothing was held; errno is set on failure.
    int close() noexcept;

private:
    int fd_ = -1;
};

struct ReadToEnd {
    enum class Outcome { Done, Failed, TooLarge };
    Outcome outcome = Outcome::Done;
    int error = 0; // errno of the read that failed
};

// Appends what is left to read from `fd` to `bytes`, retrying an interrupted
// read. Stops with TooLarge as soon as `bytes` holds more than `limit`.
ReadToEnd readToEnd(int fd, std::string& bytes, size_t limit = std::numeric_limits<size_t>::max());
