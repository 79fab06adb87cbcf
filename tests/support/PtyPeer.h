#pragma once
// The device's end of a real pseudo-terminal, played by the test, with a port
// map in the test's own temporary folder that names the other end COM1. Tests
// therefore never reach a serial device of the machine.
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/PseudoTerminal.h"

class PtyPeer : public PseudoTerminal {
public:
    PtyPeer()
    {
        portMap_ = dir_.filePath(QStringLiteral("nalvero.ports")).toStdString();
        writePortMap("COM1=" + slavePath() + "\n");
    }

    const std::string& portMapPath() const { return portMap_; }
    QString folder() const { return dir_.path(); }

    void writePortMap(const std::string& content)
    {
        std::ofstream(portMap_, std::ios::binary | std::ios::trunc) << content;
    }

    // COM1 as a link of the test's own that leads to the line, as an
    // adapter's link in /dev/serial/by-id does; hangUp() then takes the link
    // away first, as pulling the adapter does. For a test whose line hangs
    // up while the driver lives on: the driver then waits for its device to
    // come back at that link, which no other test can make, and not at the
    // line's own node, whose number the next pseudo-terminal of any test
    // running beside it may get.
    void mapThroughLink()
    {
        link_ = folder().toStdString() + "/device";
        ::unlink(link_.c_str());
        if (::symlink(slavePath().c_str(), link_.c_str()) != 0)
            throw std::runtime_error("cannot link the line: " + std::string(std::strerror(errno)));
        writePortMap("COM1=" + link_ + "\n");
    }

    void hangUp()
    {
        if (!link_.empty())
            ::unlink(link_.c_str());
        PseudoTerminal::hangUp();
    }

    // Collects what the driver sent, while Qt's event loop keeps running, until
    // `count` bytes arrived or the time is up.
    std::vector<uint8_t> expect(size_t count, int timeoutMs = 5000)
    {
        (void)QTest::qWaitFor([&] { return drainInto(received_), received_.size() >= count; }, timeoutMs);
        std::vector<uint8_t> out(received_.begin(), received_.begin() + std::min(count, received_.size()));
        received_.erase(received_.begin(), received_.begin() + static_cast<long>(out.size()));
        return out;
    }

    // Everything received so far.
    std::vector<uint8_t> takeAll()
    {
        drainInto(received_);
        std::vector<uint8_t> out;
        out.swap(received_);
        return out;
    }

private:
    QTemporaryDir dir_;
    std::string portMap_;
    std::string link_;
    std::vector<uint8_t> received_;
};
