#include "platform/serial/TComPort.h"

#include "platform/text/IntegerText.h"
#include "platform/files/UniqueFd.h"
#include "platform/serial/PortMap.h"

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
constexpr int kMaxPortNumber = 16;

bool isLineError(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ReadError || error == QSerialPort::WriteError
           || error == QSerialPort::ResourceError;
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

namespace {

// The name of the user who runs the driver, which the administrator's
// command needs: "$USER" in the administrator's own shell is the administrator.
std::string runningUserName();

std::string permissionAdvice(const std::string& device, const DeviceNodeAccess& node)
{
    const std::string refused = "Brak dostępu do urządzenia " + device;
    const std::string administrator =
        "Poproś administratora o dostęp, na przykład o regułę udev, która da je grupie dialout, i zaloguj się "
        "ponownie.";
    if (!node.examined)
        return refused + ": administrator dołączy cię do grupy, do której ono należy, poleceniem \"sudo usermod -aG "
               "<grupa> " + runningUserName() + "\"; potem zaloguj się ponownie.";
    const auto mayReadAndWrite = [&node](unsigned bits) { return (node.mode & bits) == bits; };
    if (mayReadAndWrite(0006)) // the mode allows everyone: something else refuses
        return refused + ", choć jego prawa pozwalają każdemu na odczyt i zapis. " + administrator;
    if (mayReadAndWrite(0060))
        return refused + " (grupa " + node.group + "): administrator dołączy cię do tej grupy poleceniem \"sudo usermod -aG "
               + node.group + " " + runningUserName() + "\"; potem zaloguj się ponownie.";
    if (mayReadAndWrite(0600))
        return refused + ": odczyt i zapis ma tylko jego właściciel (" + node.owner + "), grupa " + node.group
               + " ich nie ma. " + administrator;
    return refused + ": odczytu i zapisu nie ma ani jego grupa " + node.group + ", ani właściciel (" + node.owner
           + "). " + administrator;
}

// A name from the system's database, or the number when it has none.
template <typename Entry, typename Lookup>
std::string nameOf(unsigned id, Lookup lookup, char* Entry::*field)
{
    Entry entry {};
    Entry* found = nullptr;
    std::vector<char> buffer(4096);
    while (lookup(id, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found != nullptr && found->*field != nullptr)
        return found->*field;
    return std::to_string(id);
}

std::string runningUserName()
{
    return nameOf<passwd>(::getuid(), ::getpwuid_r, &passwd::pw_name);
}

} // namespace

std::string openFailureAdvice(OpenFailureKind kind, const std::string& portName, const std::string& device,
                              const DeviceNodeAccess& node)
{
    switch (kind) {
    case OpenFailureKind::NotFound:
        return "Urządzenie " + device + " portu " + portName + " nie istnieje; sprawdź, czy jest podłączone.";
    case OpenFailureKind::PermissionDenied:
        return permissionAdvice(device, node);
    case OpenFailureKind::InUse:
        return "Port " + portName + " (" + device + ") jest używany przez inny program.";
    case OpenFailureKind::Other:
        break;
    }
    return {};
}

std::string serialLockPath(const std::string& device)
{
    static const char* const folders[] = {"/var/lock",       "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                          "/tmp",            "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : folders) {
        const std::string path = std::string(folder) + "/LCK.." + name;
        if (::access(folder, R_OK) == 0 && (::access(path.c_str(), F_OK) == 0 || ::access(folder, W_OK) == 0))
            return path;
    }
    return {};
}

SerialLock examineSerialLock(const std::string& path)
{
    SerialLock lock;
    lock.path = path;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return lock;
    lock.exists = true;
    lock.owner = nameOf<passwd>(st.st_uid, ::getpwuid_r, &passwd::pw_name);
    lock.ownedByUs = st.st_uid == ::geteuid();

    // The first line holds the number, padded in the older form; Qt's second
    // line the program's name.
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "re")) {
        char buffer[512];
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        text.assign(buffer, n);
    }
    const size_t firstEnd = text.find('\n');
    const std::string first = text.substr(0, firstEnd);
    const size_t digits = first.find_first_not_of(' ');
    if (digits != std::string::npos) {
        char* end = nullptr;
        const long pid = std::strtol(first.c_str() + digits, &end, 10);
        if (pid > 0 && end != nullptr && (*end == '\0' || *end == ' '))
            lock.pid = pid;
    }
    if (firstEnd != std::string::npos) {
        const size_t secondEnd = text.find('\n', firstEnd + 1);
        lock.program = text.substr(firstEnd + 1, secondEnd == std::string::npos ? std::string::npos
                                                                                 : secondEnd - firstEnd - 1);
    }
    if (lock.pid > 0 && (::kill(static_cast<pid_t>(lock.pid), 0) == 0 || errno == EPERM)) {
        // The number may have gone to another program since; the kernel keeps
        // the first 15 characters of a program's name.
        std::string running;
        if (FILE* f = std::fopen(("/proc/" + std::to_string(lock.pid) + "/comm").c_str(), "re")) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, f) != nullptr)
                running = name;
            std::fclose(f);
            while (!running.empty() && running.back() == '\n')
                running.pop_back();
        }
        lock.alive = lock.program.empty() || running.empty() || lock.program.compare(0, 15, running) == 0;
        if (lock.program.empty())
            lock.program = running;
    }
    return lock;
}

std::string lockAdvice(const std::string& portName, const std::string& device, const SerialLock& lock)
{
    const std::string port = "Port " + portName + " (" + device + ")";
    if (lock.alive) {
        const std::string holder = lock.program.empty() ? "proces " + std::to_string(lock.pid)
                                                        : lock.program + " (proces " + std::to_string(lock.pid) + ")";
        return port + " jest używany przez inny program: " + holder + ", jak podaje plik blokady " + lock.path
               + ". Zamknij ten program i kliknij \"Start\".";
    }
    const std::string remove = "\"" + std::string(lock.ownedByUs ? "rm " : "sudo rm ") + lock.path + "\"";
    if (lock.pid > 0)
        return port + " jest zablokowany przez nieaktualny plik blokady " + lock.path + " (właściciel: " + lock.owner
               + "): program, który go utworzył (proces " + std::to_string(lock.pid)
               + "), już nie działa. Ten plik można bezpiecznie usunąć poleceniem " + remove
               + ", a potem kliknąć \"Start\".";
    return port + " jest zablokowany przez plik blokady " + lock.path + " (właściciel: " + lock.owner
           + "), który nie wskazuje żadnego działającego programu. Jeśli żaden program nie używa tego portu, ten plik "
             "można bezpiecznie usunąć poleceniem "
           + remove + ", a potem kliknąć \"Start\".";
}

DeviceNodeAccess deviceNodeAccess(const std::string& device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0)
        return {};
    return {true, static_cast<unsigned>(st.st_mode & 07777), nameOf<passwd>(st.st_uid, ::getpwuid_r, &passwd::pw_name),
            nameOf<group>(st.st_gid, ::getgrgid_r, &group::gr_name)};
}

// Marks a call of the component: events that come up meanwhile wait for its end.
struct TComPort::CallScope {
    explicit CallScope(TComPort& port) : port_(port) { ++port_.callDepth_; }
    ~CallScope()
    {
        if (--port_.callDepth_ == 0)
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

std::string TComPort::normalisePortName(const std::string& name)
{
    std::string rest = name;
    if (rest.size() >= 3 && (rest[0] == 'C' || rest[0] == 'c') && (rest[1] == 'O' || rest[1] == 'o')
        && (rest[2] == 'M' || rest[2] == 'm'))
        rest.erase(0, 3);
    int32_t n = 0;
    if (TryStrToInt(rest, n) && n >= 1 && n <= kMaxPortNumber)
        return "COM" + std::to_string(n);
    return "COM1";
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
    const auto entry = std::find_if(ports.begin(), ports.end(),
                                    [this](const PortEntry& e) { return e.name == port_; });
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
    rxPending_ = false;
    counted_ = 0;
    lineErrorPending_ = false;
    lineFailed_ = false;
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
    rxPending_ = false;
    counted_ = 0;
    lineErrorPending_ = false;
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
    counted_ = std::max(0, counted_ - toInt(got));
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
        counted_ = 0;
}

int TComPort::InputCount() const
{
    if (!serial_->isOpen())
        throw EComPort(kCountStep, EBADF);
    return toInt(serial_->bytesAvailable());
}

void TComPort::onReadyRead()
{
    rxPending_ = true;
    // Straight from Qt's notice to the handler, with no second trip through
    // the event loop; inside one of this component's calls or a running
    // handler, and behind a line error still to be raised, it waits its turn.
    if (callDepth_ > 0 || inHandler_ || deliveryQueued_ || lineErrorPending_) {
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
    if (!isLineError(error) || !serial_->isOpen() || lineFailed_)
        return;
    if (nothingToRead(error)) {
        // The line was seen readable and its bytes were discarded before Qt
        // read them (the overflow rule runs between the two): Qt calls the
        // empty read an error. Nothing is wrong with the line; read on.
        serial_->clearError();
        resumeReading();
        return;
    }
    lineFailed_ = true;
    // Qt 6.4 keeps retrying a dead line and reports ReadError on every turn of
    // the event loop; stop it until the port is opened again.
    suspendReading();
    lineErrorStep_ = error == QSerialPort::WriteError ? kWriteStep : kReadStep;
    lineErrorNumber_ = lineErrno();
    lineErrorPending_ = true;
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
    termios attributes {};
    const int fd = serial_->handle();
    if (fd >= 0 && ::tcgetattr(fd, &attributes) != 0 && errno != 0)
        error = errno;
    errno = saved;
    return error;
}

void TComPort::schedule()
{
    if (deliveryQueued_ || callDepth_ > 0 || inHandler_ || (!rxPending_ && !lineErrorPending_))
        return;
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { deliverPending(); }, Qt::QueuedConnection);
}

void TComPort::deliverPending()
{
    deliveryQueued_ = false;
    if (callDepth_ > 0 || inHandler_)
        return; // the end of that call or handler schedules again
    // Received bytes came before the failure that followed them; one event per
    // queued call so that the line error is never raised inside OnRxChar.
    if (rxPending_)
        deliverRx();
    else if (lineErrorPending_)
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

template <typename Call>
void guarded(const char* event, Call&& call)
{
    // No exception may cross Qt's event loop; the handlers report their own
    // failures, this only keeps a slip from ending the program.
    try {
        call();
    } catch (const std::exception& e) {
        qWarning("TComPort: %s handler failed: %s", event, e.what());
    } catch (...) {
        qWarning("TComPort: %s handler failed", event);
    }
}
} // namespace

void TComPort::deliverRx()
{
    rxPending_ = false;
    if (!serial_->isOpen() || !OnRxChar)
        return;
    const int count = toInt(serial_->bytesAvailable());
    if (count <= 0)
        return;
    const auto handler = OnRxChar; // the handler may assign OnRxChar
    counted_ = count;
    {
        HandlerScope running(inHandler_);
        guarded("OnRxChar", [&] { handler(this, count); });
    }
    // Qt announces no bytes while its own announcement is still being
    // handled, which is where this handler may run: bytes beyond those the
    // event counted and the handler left arrived meanwhile.
    if (serial_->isOpen() && toInt(serial_->bytesAvailable()) > counted_)
        rxPending_ = true;
}

void TComPort::deliverLineError()
{
    lineErrorPending_ = false;
    if (!serial_->isOpen() || !OnLineError)
        return;
    const EComPort error(lineErrorStep_, lineErrorNumber_);
    const auto handler = OnLineError;
    HandlerScope running(inHandler_);
    guarded("OnLineError", [&] { handler(error); });
}
