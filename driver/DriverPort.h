#pragma once
// The parts the driver session works through, each an interface so that the
// session needs no more than Qt Core and its tests play every part.
//
// Its serial port: the line itself, and which port and device node it is on,
// so that a device that went away can be waited for. TComPort is the real
// one; tests give an in-memory port.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial/PortWatcher.h"
#include "platform/serial/SerialPort.h"

class DriverPort : public SerialPort {
public:
    // The chosen port's COM name.
    virtual std::string Port() const = 0;
    virtual void setPort(const std::string& name) = 0;
    // The device node of the open port; empty while closed.
    virtual std::string deviceNode() const = 0;
    // Which node that is, to tell it from one made anew.
    virtual NodeIdentity deviceIdentity() const = 0;
    // The port map that COM names are resolved through.
    virtual std::string portMapPath() const = 0;
    // The device node the port map names for Port() now; empty when none.
    // Throws when the map cannot be read.
    virtual std::string mappedDevice() const = 0;
};

// The device's return: waits for a device node that went away to come back
// (PortWatcher is the real one), and tells nodes apart.
class DeviceReturn {
public:
    virtual ~DeviceReturn() = default;
    // Until stop() or another watch(); throws when it cannot watch.
    virtual void watch(const std::string& path, const NodeIdentity& failed) = 0;
    virtual void stop() = 0;
    virtual std::string path() const = 0;
    // Whether a device that went away can come back at `path`.
    virtual bool mayComeBack(const std::string& path) const = 0;
    // The node `path` resolves to now.
    virtual NodeIdentity nodeIdentity(const std::string& path) const = 0;
};

// The handshake's watchdog: started by Setup, stopped by the acknowledgement or
// any stop; its firing comes back as DriverSession::watchdogFired.
class Watchdog {
public:
    virtual ~Watchdog() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Runs a step once the event being handled now is over, in the order asked:
// a restart that reopens the port, a box that must not open inside a delivery.
class AfterEvent {
public:
    virtual ~AfterEvent() = default;
    virtual void post(std::function<void()> step) = 0;
};

// The open line, lent to the report stream's own thread while the stream
// runs (TComPort gives it). Both calls come from the thread that owns the
// session's parts, while the stream's thread is not running.
class StreamLine {
public:
    virtual ~StreamLine() = default;
    // The port stops reading the line and hands over what it has read already,
    // appended to `alreadyRead`. The line's descriptor; -1 when it cannot be
    // lent now (closed, or its failure is being raised).
    virtual int lend(std::vector<uint8_t>& alreadyRead) = 0;
    // The port reads the line itself again.
    virtual void takeBack() = 0;
};

// Wakes the thread that owns the session's parts to show what the stream's
// thread left for it.
class NoticeWakeup {
public:
    virtual ~NoticeWakeup() = default;
    // Any thread: `show` runs on the owning thread soon.
    virtual void wake() = 0;
    // The owning thread: `show` runs again after the notice interval, unless
    // that is already due.
    virtual void wakeAfterInterval() = 0;
    std::function<void()> show;
};
