#pragma once
// The far end of a real pseudo-terminal, raw, never blocking: the tests' and
// the benchmarks' stand-in for the device's side of a serial line. The other
// end (slavePath()) is what the program opens.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            const int error = errno;
            hangUp();
            throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(error));
        }
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        slave_ = ::ptsname(master_);
    }
    ~PseudoTerminal() { hangUp(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& slavePath() const { return slave_; }
    // Our end, for termios and poll; -1 once hung up.
    int master() const { return master_; }

    // All of it, waiting while the line's buffer is full.
    void send(const uint8_t* bytes, size_t count)
    {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(master_, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                throw std::runtime_error(std::string("write to the pseudo-terminal failed: ") + std::strerror(errno));
            }
        }
    }
    void send(const std::vector<uint8_t>& bytes) { send(bytes.data(), bytes.size()); }

    // Appends what the program sent and nobody has read yet.
    void drainInto(std::vector<uint8_t>& into)
    {
        if (master_ < 0)
            return;
        uint8_t buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                return; // EAGAIN, or EIO while nobody holds the other end
            into.insert(into.end(), buffer, buffer + n);
        }
    }

    // Whether the program holds its end open (ours sees a hang-up otherwise).
    bool driverHoldsPort()
    {
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 0);
        return (p.revents & POLLHUP) == 0;
    }

    void hangUp()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slave_;
};
