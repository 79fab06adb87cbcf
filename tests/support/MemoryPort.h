#pragma once
// An in-memory serial port: bytes queued by the test are read back one call at
// a time, writes are recorded, and any operation can be made to fail.
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/serial/EComPort.h"
#include "platform/serial/SerialPort.h"

class MemoryPort : public SerialPort {
public:
    std::deque<uint8_t> input;
    std::vector<uint8_t> written;
    std::vector<std::string> calls; // "open", "close", "discard in", "discard in+out", ...
    bool open = false;
    int failReadAfter = -1; // reads that still succeed before one fails; -1 never
    bool failWrite = false;
    bool failDiscard = false;
    bool failOpen = false;

    void queue(std::initializer_list<uint8_t> bytes) { input.insert(input.end(), bytes); }

    void Open() override
    {
        if (open)
            return;
        if (failOpen)
            throw EComPort("Unable to open com port", ENOENT);
        open = true;
        calls.push_back("open");
    }
    void Close() override
    {
        if (!open)
            return;
        open = false;
        calls.push_back("close");
    }
    bool Connected() const override { return open; }

    int Read(void* buffer, int n) override
    {
        if (failReadAfter == 0)
            throw EComPort("ReadFile function failed", EIO);
        if (failReadAfter > 0)
            --failReadAfter;
        int got = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        while (got < n && !input.empty()) {
            out[got++] = input.front();
            input.pop_front();
        }
        return got;
    }
    int Write(const void* buffer, int n) override
    {
        if (failWrite)
            throw EComPort("WriteFile function failed", EIO);
        const auto* in = static_cast<const uint8_t*>(buffer);
        written.insert(written.end(), in, in + n);
        return n;
    }
    void Discard(bool in, bool out) override
    {
        if (failDiscard)
            throw EComPort("PurgeComm function failed", EIO);
        if (in)
            input.clear();
        calls.push_back(std::string("discard") + (in ? " in" : "") + (in && out ? "+out" : out ? " out" : ""));
    }
};
