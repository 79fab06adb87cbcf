#pragma once
// The device's end of a real pseudo-terminal, played by the test, with a port
// map in the test's own temporary folder that names the other end COM1. Tests
// therefore never reach a serial device of the machine.
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

class PtyPeer {
public:
    PtyPeer()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("cannot create a pseudo-terminal");
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        slave_ = ::ptsname(master_);
        portMap_ = dir_.filePath(QStringLiteral("nalvero.ports")).toStdString();
        writePortMap("COM1=" + slave_ + "\n");
    }
    ~PtyPeer() { hangUp(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& slavePath() const { return slave_; }
    const std::string& portMapPath() const { return portMap_; }
    QString folder() const { return dir_.path(); }

    void writePortMap(const std::string& content)
    {
        std::ofstream(portMap_, std::ios::binary | std::ios::trunc) << content;
    }

    void send(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EAGAIN)
                throw std::runtime_error("write to pseudo-terminal failed");
            if (n > 0)
                done += static_cast<size_t>(n);
        }
    }

    // Collects what the driver sent, while Qt's event loop keeps running, until
    // `count` bytes arrived or the time is up.
    std::vector<uint8_t> expect(size_t count, int timeoutMs = 5000)
    {
        (void)QTest::qWaitFor([&] { return drain(), received_.size() >= count; }, timeoutMs);
        std::vector<uint8_t> out(received_.begin(), received_.begin() + std::min(count, received_.size()));
        received_.erase(received_.begin(), received_.begin() + static_cast<long>(out.size()));
        return out;
    }

    // Everything received so far.
    std::vector<uint8_t> takeAll()
    {
        drain();
        std::vector<uint8_t> out;
        out.swap(received_);
        return out;
    }

    // Whether the driver holds its end open (the master sees a hang-up otherwise).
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
    void drain()
    {
        if (master_ < 0)
            return;
        uint8_t buffer[256];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                return; // EAGAIN, or EIO while nobody holds the other end
            received_.insert(received_.end(), buffer, buffer + n);
        }
    }

    QTemporaryDir dir_;
    int master_ = -1;
    std::string slave_;
    std::string portMap_;
    std::vector<uint8_t> received_;
};
