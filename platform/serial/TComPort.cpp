#include "platform/serial/TComPort.h"

#include "platform/files/UniqueFd.h"
#include "platform/serial/Guarded.h"
#include "platform/serial/PortMap.h"
#include "platform/text/IntegerText.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kOpenStep = "Unable to open com port";
constexpr const char* kSetStateStep = "SetCommState function failed";
constexpr const char* kReadStep = "ReadFile function failed";
constexpr const char* kWriteStep = "WriteFile function failed";
constexpr const char* kPurgeStep = "PurgeComm function failed";
constexpr const char* kCountStep = "ClearCommError function failed";
bool isLineError(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::WriteError || error == QSerialPort::ResourceError;
}

int toInt(qint64 n)
{
    return static_cast<int>(std::clamp<qint64>(n, 0, INT_MAX));
}

} // namespace

OpenFailure classifyOpenFailure(QSerialPort::SerialPortError error, int capturedErrno)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return {OpenFailureKind::NotFound, capturedErrno != 0 ? capturedErrno : ENOENT};
    case QSerialPort::PermissionError:
        if (capturedErrno == EACCES || capturedErrno == EPERM)
            return {OpenFailureKind::PermissionDenied, capturedErrno};
        // EBUSY, or Qt's lock file held by another program (errno then tells
        // nothing about it).
        return {OpenFailureKind::InUse, EBUSY};
    default:
        return {OpenFailureKind::Other, capturedErrno != 0 ? capturedErrno : errnoForSerialError(error)};
    }
}

int errnoForSerialError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::UnsupportedOperationError:
        return ENOTTY;
    case QSerialPort::TimeoutError:
        return ETIMEDOUT;
    case QSerialPort::NotOpenError:
        return EBADF;
    default:
        return EIO;
    }
}

// Marks a call of the component: events that come up meanwhile wait for its end.
struct TComPort::CallScope {
    explicit CallScope(TComPort& port) : port_(port) { ++port_.delivery_.callDepth; }
    ~CallScope()
    {
        if (--port_.delivery_.callDepth == 0)
            port_.schedule();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    TComPort& port_;
};

TComPort::TComPort(QObject* parent) : QObject(parent), serial_(new QSerialPort(this))
{
    connect(serial_, &QSerialPort::readyRead, this, &TComPort::onReadyRead);
    connect(serial_, &QSerialPort::errorOccurred, this, &TComPort::onSerialError);
}

TComPort::~TComPort()
{
    disconnect(serial_, nullptr, this, nullptr);
    closeSerial();
}

void TComPort::closeSerial()
{
    if (!serial_->isOpen())
        return;
    // Qt closes the device before it removes its lock file. When that close is
    // the last one of a pseudo-terminal whose master is gone, the pts number is
    // free at once, and another program may get the same name and find it still
    // locked. Hold the device until the lock is gone.
    const UniqueFd held(::fcntl(serial_->handle(), F_DUPFD_CLOEXEC, 0));
    serial_->close();
}

void TComPort::setPort(const std::string& name)
{
    CallScope scope(*this);
    const std::string normalised = normalisePortName(name);
    if (normalised == port_)
        return;
    port_ = normalised;
    if (serial_->isOpen()) {
        Close();
        Open();
    }
}

std::vector<std::string> TComPort::PortList() const
{
    std::vector<std::string> names;
    for (const PortEntry& entry : listPorts(portMapPath_))
        names.push_back(entry.name);
    return names;
}

void TComPort::Open()
{
    CallScope scope(*this);
    if (serial_->isOpen())
        return;

    const std::vector<PortEntry> ports = listPorts(portMapPath_);
    const auto entry = std::find_if(ports.begin(), ports.end(), [this](const PortEntry& e) { return e.name == port_; });
    if (entry == ports.end()) {
        struct stat st {};
        const bool fromMap = !portMapPath_.empty() && ::stat(portMapPath_.c_str(), &st) == 0;
        throw EComPort(kOpenStep, ENOENT,
                       "Portu " + port_ + " nie ma na liście portów"
                           + (fromMap ? " (plik " + portMapPath_ + ")." : " szeregowych tego komputera."));
    }
    const std::string device = entry->device;

    serial_->setPortName(QString::fromStdString(device));
    resetErrorCapture();
    if (!serial_->open(QIODevice::ReadWrite)) {
        // Qt takes its lock file before it opens the node and reports a lock
        // it cannot take as a permission error; a lock file that is there
        // after the failure is the cause, whatever errno says.
        if (lastError_ == QSerialPort::PermissionError) {
            const SerialLock lock = examineSerialLock(serialLockPath(device));
            if (lock.exists)
                throw EComPort(kOpenStep, EBUSY, lockAdvice(port_, device, lock));
        }
        const OpenFailure failure = classifyOpenFailure(lastError_, lastErrno_);
        const DeviceNodeAccess node =
            failure.kind == OpenFailureKind::PermissionDenied ? deviceNodeAccess(device) : DeviceNodeAccess{};
        throw EComPort(kOpenStep, failure.errorNumber, openFailureAdvice(failure.kind, port_, device, node));
    }
    delivery_.rxPending = false;
    delivery_.counted = 0;
    delivery_.lineErrorPending = false;
    delivery_.lineFailed = false;
    delivery_.lent = false;
    deviceNode_ = device;
    deviceIdentity_ = nodeIdentityOf(serial_->handle());

    // Bytes that waited in the driver before the open belong to nobody.
    resetErrorCapture();
    if (!serial_->clear(QSerialPort::AllDirections))
        failOpen(kPurgeStep);

    resetErrorCapture();
    if (!serial_->setBaudRate(QSerialPort::Baud9600) || !serial_->setDataBits(QSerialPort::Data8)
        || !serial_->setParity(QSerialPort::NoParity) || !serial_->setStopBits(QSerialPort::OneStop)
        || !serial_->setFlowControl(QSerialPort::NoFlowControl))
        failOpen(kSetStateStep);

    // A line the device does not have (a pseudo-terminal has no modem lines)
    // is left as it is.
    resetErrorCapture();
    if (!serial_->setDataTerminalReady(false) && serial_->error() != QSerialPort::UnsupportedOperationError)
        failOpen(kSetStateStep);
    resetErrorCapture();
    if (!serial_->setRequestToSend(false) && serial_->error() != QSerialPort::UnsupportedOperationError)
        failOpen(kSetStateStep);
    resetErrorCapture();
}

void TComPort::failOpen(const char* step)
{
    const int error = failureErrno(lastError_);
    Close();
    throw EComPort(step, error);
}

void TComPort::Close()
{
    CallScope scope(*this);
    if (!serial_->isOpen())
        return;
    closeSerial();
    // Whatever was waiting to be delivered belongs to the closed port.
    delivery_.rxPending = false;
    delivery_.counted = 0;
    delivery_.lineErrorPending = false;
    delivery_.lent = false;
    deviceNode_.clear();
    deviceIdentity_ = {};
}

bool TComPort::Connected() const
{
    return serial_->isOpen();
}

int TComPort::Read(void* buffer, int n)
{
    CallScope scope(*this);
    if (!serial_->isOpen())
        throw EComPort(kReadStep, EBADF);
    // Only from what Qt has already received: asking for more would also
    // restart Qt's reading after a line failure. Taking bytes from Qt's
    // buffer does not fail on an open port, so the error state is left
    // alone: clearing it is a signal emission on every call.
    const qint64 take = std::min<qint64>(n, serial_->bytesAvailable());
    if (take <= 0)
        return 0;
    const qint64 got = serial_->read(static_cast<char*>(buffer), take);
    if (got < 0)
        throw EComPort(kReadStep, failureErrno(serial_->error()));
    delivery_.counted = std::max(0, delivery_.counted - toInt(got));
    return toInt(got);
}

int TComPort::Write(const void* buffer, int n)
{
    CallScope scope(*this);
    if (!serial_->isOpen())
        throw EComPort(kWriteStep, EBADF);
    if (n <= 0)
        return 0;
    resetErrorCapture();
    if (serial_->write(static_cast<const char*>(buffer), n) < 0)
        throw EComPort(kWriteStep, failureErrno(serial_->error()));

    const QDeadlineTimer deadline(2 * static_cast<qint64>(n) + 5);
    while (serial_->bytesToWrite() > 0) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        if (!serial_->waitForBytesWritten(static_cast<int>(std::min<qint64>(left, INT_MAX)))) {
            const QSerialPort::SerialPortError error = serial_->error();
            if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError)
                break;
            throw EComPort(kWriteStep, failureErrno(error));
        }
    }
    return toInt(n - serial_->bytesToWrite());
}

void TComPort::Discard(bool input, bool output)
{
    CallScope scope(*this);
    if (!serial_->isOpen())
        throw EComPort(kPurgeStep, EBADF);
    QSerialPort::Directions directions;
    if (input)
        directions |= QSerialPort::Input;
    if (output)
        directions |= QSerialPort::Output;
    if (!directions)
        return;
    resetErrorCapture();
    if (!serial_->clear(directions))
        throw EComPort(kPurgeStep, failureErrno(serial_->error()));
    if (input)
        delivery_.counted = 0;
}

int TComPort::InputCount() const
{
    if (!serial_->isOpen())
        throw EComPort(kCountStep, EBADF);
    return toInt(serial_->bytesAvailable());
}

int TComPort::lend(std::vector<uint8_t>& alreadyRead)
{
    if (!serial_->isOpen() || delivery_.lineFailed || delivery_.lineErrorPending || delivery_.lent)
        return -1;
    // Only what Qt holds, as Read() takes it.
    const QByteArray held = serial_->read(serial_->bytesAvailable());
    alreadyRead.insert(alreadyRead.end(), held.begin(), held.end());
    delivery_.rxPending = false;
    delivery_.counted = 0;
    delivery_.lent = true;
    suspendReading();
    return serial_->handle();
}

void TComPort::takeBack()
{
    if (!delivery_.lent)
        return;
    delivery_.lent = false;
    if (serial_->isOpen() && !delivery_.lineFailed)
        resumeReading();
}

void TComPort::onReadyRead()
{
    delivery_.rxPending = true;
    // Straight from Qt's notice to the handler, with no second trip through
    // the event loop; inside one of this component's calls or a running
    // handler, and behind a line error still to be raised, it waits its turn.
    if (delivery_.callDepth > 0 || delivery_.inHandler || delivery_.queued || delivery_.lineErrorPending) {
        schedule();
        return;
    }
    deliverRx();
    schedule();
}

void TComPort::onSerialError(QSerialPort::SerialPortError error)
{
    lastErrno_ = errno;
    lastError_ = error;
    if (!isLineError(error) || !serial_->isOpen() || delivery_.lineFailed)
        return;
    if (nothingToRead(error)) {
        // The line was seen readable and its bytes were discarded before Qt
        // read them (the overflow rule runs between the two): Qt calls the
        // empty read an error. Nothing is wrong with the line; read on.
        serial_->clearError();
        resumeReading();
        return;
    }
    delivery_.lineFailed = true;
    // Qt 6.4 keeps retrying a dead line and reports ReadError on every turn of
    // the event loop; stop it until the port is opened again.
    suspendReading();
    delivery_.lineErrorStep = error == QSerialPort::WriteError ? kWriteStep : kReadStep;
    delivery_.lineErrorNumber = lineErrno();
    delivery_.lineErrorPending = true;
    schedule();
}

bool TComPort::nothingToRead(QSerialPort::SerialPortError error) const
{
    // Qt names the error of an empty read after errno, which that read left
    // as an earlier call had set it (EIO or EBADF give ResourceError): only
    // the line itself can tell a healthy line from a dead one.
    const bool empty = error == QSerialPort::ReadError || error == QSerialPort::ResourceError;
    return empty && !lineHungUp();
}

bool TComPort::lineHungUp() const
{
    const int saved = errno;
    pollfd p{serial_->handle(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    errno = saved;
    // A poll that fails cannot vouch for the line.
    return ready < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TComPort::suspendReading()
{
    for (QSocketNotifier* notifier : serial_->findChildren<QSocketNotifier*>())
        notifier->setEnabled(false);
}

void TComPort::resumeReading()
{
    for (QSocketNotifier* notifier : serial_->findChildren<QSocketNotifier*>())
        if (notifier->type() == QSocketNotifier::Read)
            notifier->setEnabled(true);
}

void TComPort::resetErrorCapture()
{
    serial_->clearError();
    lastError_ = QSerialPort::NoError;
    lastErrno_ = 0;
}

int TComPort::failureErrno(QSerialPort::SerialPortError error) const
{
    if (isLineError(error))
        return lineErrno();
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::UnsupportedOperationError:
    case QSerialPort::UnknownError:
        if (lastError_ == error && lastErrno_ != 0)
            return lastErrno_;
        break;
    default:
        break;
    }
    return errnoForSerialError(error);
}

int TComPort::lineErrno() const
{
    // Qt does not keep errno with a read or write failure (an end of file has
    // none); ask the line itself: a hung-up terminal answers EIO.
    // errno is put back: Qt reads it later, stale, for its own error codes.
    const int saved = errno;
    int error = EIO;
    termios attributes{};
    const int fd = serial_->handle();
    if (fd >= 0 && ::tcgetattr(fd, &attributes) != 0 && errno != 0)
        error = errno;
    errno = saved;
    return error;
}

void TComPort::schedule()
{
    if (delivery_.queued || delivery_.callDepth > 0 || delivery_.inHandler
        || (!delivery_.rxPending && !delivery_.lineErrorPending))
        return;
    delivery_.queued = true;
    QMetaObject::invokeMethod(
        this, [this] { deliverPending(); }, Qt::QueuedConnection);
}

void TComPort::deliverPending()
{
    delivery_.queued = false;
    if (delivery_.callDepth > 0 || delivery_.inHandler)
        return; // the end of that call or handler schedules again
    // Received bytes came before the failure that followed them; one event per
    // queued call so that the line error is never raised inside OnRxChar.
    if (delivery_.rxPending)
        deliverRx();
    else if (delivery_.lineErrorPending)
        deliverLineError();
    schedule();
}

namespace {
// Marks a running handler; restores the flag however the handler ends.
struct HandlerScope {
    explicit HandlerScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~HandlerScope() { flag_ = false; }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
    bool& flag_;
};

} // namespace

void TComPort::deliverRx()
{
    delivery_.rxPending = false;
    if (!serial_->isOpen() || !OnRxChar)
        return;
    const int count = toInt(serial_->bytesAvailable());
    if (count <= 0)
        return;
    const auto handler = OnRxChar; // the handler may assign OnRxChar
    delivery_.counted = count;
    {
        HandlerScope running(delivery_.inHandler);
        guarded("TComPort", "OnRxChar", [&] { handler(this, count); });
    }
    // Qt announces no bytes while its own announcement is still being
    // handled, which is where this handler may run: bytes beyond those the
    // event counted and the handler left arrived meanwhile.
    if (serial_->isOpen() && toInt(serial_->bytesAvailable()) > delivery_.counted)
        delivery_.rxPending = true;
}

void TComPort::deliverLineError()
{
    delivery_.lineErrorPending = false;
    if (!serial_->isOpen() || !OnLineError)
        return;
    const EComPort error(delivery_.lineErrorStep, delivery_.lineErrorNumber);
    const auto handler = OnLineError;
    HandlerScope running(delivery_.inHandler);
    guarded("TComPort", "OnLineError", [&] { handler(error); });
}
