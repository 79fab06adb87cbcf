#pragma once
// The device's end of a real pseudo-terminal, played by the test, with a port
// map in the test's own temporary folder that names the other end COM1. Tests
// therefore never reach a serial device of the machine.
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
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
    std::vector<uint8_t> received_;
};
