#pragma once
// An Xvfb of the test's own: it picks a free display number itself
// (-displayfd), listens on no TCP port and is stopped by its pid.
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/Spawned.h"

class XvfbServer {
public:
    // options: more of Xvfb's own, e.g. {"-extension", "XTEST"} for a server
    // without that extension.
    XvfbServer(int width, int height, const std::vector<std::string>& options = {})
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        // The write end, without close-on-exec, becomes Xvfb's -displayfd.
        const int writeEnd = ::fcntl(fds[1], F_DUPFD, 3);
        ::close(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        try {
            std::vector<std::string> argv{"Xvfb",      "-displayfd", std::to_string(writeEnd),
                                          "-screen",   "0",          screen,
                                          "-nolisten", "tcp",        "-noreset"};
            argv.insert(argv.end(), options.begin(), options.end());
            Spawned::Setup setup;
            setup.ownProcessGroup = true; // paused by the stall tests
            // A SIGTERM that comes just before the server waits for its
            // clients is seen only at the next request, which may never come.
            setup.killAfter = std::chrono::seconds(5);
            server_ = std::make_unique<Spawned>(argv, setup);
        } catch (...) {
            ::close(writeEnd);
            ::close(fds[0]);
            throw;
        }
        ::close(writeEnd);
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (number.empty() || number.back() != '\n') {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            char c;
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty() || number.back() != '\n') {
            server_.reset();
            throw std::runtime_error("Xvfb did not report its display number");
        }
        number.pop_back();
        display_ = ":" + number;
    }

    const std::string& display() const { return display_; }
    // For pausing it (SIGSTOP, SIGCONT); only this server's own pid.
    pid_t pid() const { return server_->pid(); }

private:
    std::unique_ptr<Spawned> server_;
    std::string display_;
};
