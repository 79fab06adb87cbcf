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
#include "platform/serial/PortAdvice.h"
#include "platform/serial/PortName.h"
#include "platform/serial/PortWatcher.h"
#include "platform/serial/SerialPort.h"

#include <QObject>
#include <QSerialPort>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct OpenFailure {
    OpenFailureKind kind;
    int errorNumber; // the errno to report
};

// Qt's open error plus the errno seen with it. Qt reports a lock file held by
// another program as PermissionError too; errno tells the two apart.
OpenFailure classifyOpenFailure(QSerialPort::SerialPortError error, int capturedErrno);

// A fitting errno for a Qt error that came without one.
int errnoForSerialError(QSerialPort::SerialPortError error);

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
    static std::string normalisePortName(const std::string& name) { return ::normalisePortName(name); }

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

    // Lends the open line to a reader of the program's own (the report
    // stream's thread): this component stops reading it and hands over what
    // it has read already, appended to `alreadyRead`. The line's descriptor;
    // -1, and nothing lent, while closed or while its failure is being raised.
    // Nothing else may be called until takeBack().
    int lend(std::vector<uint8_t>& alreadyRead);
    // The line is read here again.
    void takeBack();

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

    // The delivery of events to the handlers. It guards the promise above:
    // no handler runs inside one of this component's calls or inside another
    // handler; what comes up meanwhile waits here for one queued delivery.
    struct Delivery {
        int callDepth = 0;      // calls of the component under way
        bool inHandler = false; // a handler runs now
        bool queued = false;    // a delivery is queued on the event loop
        bool rxPending = false; // received bytes wait for an event
        int counted = 0;        // bytes in Qt's buffer that an event has counted already
        bool lineErrorPending = false;
        bool lineFailed = false; // raised once per Open; reading stays stopped
        bool lent = false;       // another reader has the line
        std::string lineErrorStep;
        int lineErrorNumber = 0;
    };
    Delivery delivery_;

    // The last error QSerialPort reported and errno at that moment.
    QSerialPort::SerialPortError lastError_ = QSerialPort::NoError;
    int lastErrno_ = 0;
};
