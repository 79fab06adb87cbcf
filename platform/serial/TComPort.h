#pragma once
// The serial port component over QSerialPort. Everything runs on the GUI thread.
//
// Port names are COM1 .. COM16; Open() resolves the name through the port map
// beside the executable (or the machine's own ports when there is no map) at
// the time of opening. Line settings are fixed: 9600 baud, 8N1, no flow
// control, DTR and RTS off.
//
// Received bytes are handed to OnRxChar from QSerialPort's readyRead, never
// inside one of this component's calls and never re-entered; anything else
// (bytes that came meanwhile, line errors) is delivered by a queued call. A
// handler may call anything here, Close() and Open() included.
#include "platform/serial/EComPort.h"
#include "platform/serial/PortWatcher.h"
#include "platform/serial/SerialPort.h"

#include <QObject>
#include <QSerialPort>

#include <functional>
#include <string>
#include <vector>

// Why an open failed, as far as the user can act on it.
enum class OpenFailureKind {
    Other,
    NotFound,         // the device node is missing (adapter unplugged, stale map)
    PermissionDenied, // the user is not in the device's group
    InUse,            // another program holds the port (Qt's lock file, EBUSY)
};

struct OpenFailure {
    OpenFailureKind kind;
    int errorNumber; // the errno to report
};

// Qt's open error plus the errno seen with it. Qt reports a lock file held by
// another program as PermissionError too; errno tells the two apart.
OpenFailure classifyOpenFailure(QSerialPort::SerialPortError error, int capturedErrno);

// A fitting errno for a Qt error that came without one.
int errnoForSerialError(QSerialPort::SerialPortError error);

// What the system says of a device node, for the advice on a refused open.
struct DeviceNodeAccess {
    bool examined = false; // false: the node could not be examined
    unsigned mode = 0;     // its permission bits
    std::string owner;     // the owner's name, or the number when it has none
    std::string group;     // the group's name, or the number
};
DeviceNodeAccess deviceNodeAccess(const std::string& device);

// The Polish line of advice added to "Unable to open com port"; empty for
// Other. For PermissionDenied it names the node's group only when that group
// may read and write it; otherwise it says who may, and that the
// administrator (a udev rule) can give access.
std::string openFailureAdvice(OpenFailureKind kind, const std::string& portName, const std::string& device,
                              const DeviceNodeAccess& node);

// The lock file that Qt's serial port takes for a device node, as Qt chooses
// it: "LCK.." and the node's path below /dev with "/" as "_", in the first of
// the lock folders that can be read and holds the file or can be written.
// Empty when no folder fits.
std::string serialLockPath(const std::string& device);

// What a lock file says of its holder: Qt's form (process number, program,
// host) or the older one of a number alone.
struct SerialLock {
    bool exists = false;
    std::string path;
    long pid = 0;          // 0 when the file names none
    bool alive = false;    // a process with that number runs
    std::string program;   // the holder's name, from the file or the process
    std::string owner;     // the file's owner
    bool ownedByUs = false; // this user may remove it without the administrator
};
SerialLock examineSerialLock(const std::string& path);

// The Polish advice for an open refused by a lock file.
std::string lockAdvice(const std::string& portName, const std::string& device, const SerialLock& lock);

class TComPort : public QObject, public SerialPort {
    Q_OBJECT

public:
    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    // "COM1" until another is chosen.
    std::string Port() const { return port_; }
    // A leading "COM" (any case) is dropped and the rest read as an integer;
    // 1..16 gives "COM<n>", anything else "COM1". Only a name that then differs
    // is stored; while open, the port is closed and the new one opened at once.
    void setPort(const std::string& name);
    static std::string normalisePortName(const std::string& name);

    // The port map that COM names are resolved through.
    void setPortMapPath(const std::string& path) { portMapPath_ = path; }
    std::string portMapPath() const { return portMapPath_; }

    // The COM names of the port list, in its order.
    std::vector<std::string> PortList() const;

    void Open() override;
    void Close() override;
    bool Connected() const override;
    int Read(void* buffer, int n) override;
    int Write(const void* buffer, int n) override;
    void Discard(bool input, bool output) override;

    // Bytes received and not yet read.
    int InputCount() const;

    // The device node of the open port; empty while closed.
    std::string deviceNode() const { return deviceNode_; }
    // Which node that is (known while open), to tell it from one made anew.
    NodeIdentity deviceIdentity() const { return deviceIdentity_; }

    // Received bytes: count is the number waiting, always above 0. Never
    // re-entered; bytes that arrive meanwhile bring one more event once the
    // handler has returned.
    std::function<void(TComPort* sender, int count)> OnRxChar;

    // The open port's line failed (adapter unplugged, peer hung up). Raised at
    // most once per Open and only while the port is still open; the component
    // stops reading from the port, which the handler is expected to close.
    std::function<void(const EComPort& error)> OnLineError;

private:
    struct CallScope;

    void onReadyRead();
    void onSerialError(QSerialPort::SerialPortError error);
    void schedule();
    void deliverPending();
    void deliverRx();
    void deliverLineError();
    bool nothingToRead(QSerialPort::SerialPortError error) const;
    bool lineHungUp() const;
    void resumeReading();
    void suspendReading();
    void closeSerial();
    void resetErrorCapture();
    int failureErrno(QSerialPort::SerialPortError error) const;
    int lineErrno() const;
    [[noreturn]] void failOpen(const char* step);

    QSerialPort* serial_;
    std::string port_ = "COM1";
    std::string portMapPath_;
    std::string deviceNode_;
    NodeIdentity deviceIdentity_;

    int callDepth_ = 0;
    bool inHandler_ = false;
    bool deliveryQueued_ = false;
    bool rxPending_ = false;
    int counted_ = 0; // bytes in Qt's buffer that an event has counted already
    bool lineErrorPending_ = false;
    bool lineFailed_ = false;
    std::string lineErrorStep_;
    int lineErrorNumber_ = 0;

    // The last error QSerialPort reported and errno at that moment.
    QSerialPort::SerialPortError lastError_ = QSerialPort::NoError;
    int lastErrno_ = 0;
};
