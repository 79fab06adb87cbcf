#pragma once
// What the device link needs of a serial port. Plain C++ so that the link can be
// driven by an in-memory port in tests and benchmarks. Every call may throw
// EComPort.
#include <cstddef>
#include <cstdint>

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // No effect when already open / already closed.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Connected() const = 0;

    // Returns at once with up to n bytes already received; their number, 0 if none.
    virtual int Read(void* buffer, int n) = 0;
    // Returns once sent, or after the write timeout; the number of bytes sent.
    virtual int Write(const void* buffer, int n) = 0;
    // Each true flag empties its queue: received and unread, or unsent bytes.
    virtual void Discard(bool input, bool output) = 0;
};
