#include "platform/SingleDriver.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr char kShowRequest[] = "show\n";
// How long a second start waits for the first to listen, or to end.
constexpr int kHandOverMs = 10000;
constexpr unsigned long kRetryMs = 20;

std::string placeName(const std::string& settingsPath)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(settingsPath),
                                                       QCryptographicHash::Sha256);
    return "nalvero-" + digest.toHex().left(32).toStdString();
}

std::string systemError(const char* call, int error)
{
    return std::string(call) + " failed: " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

} // namespace

SingleDriver::SingleDriver(const std::string& settingsPath, const std::string& runtimeFolder, QObject* parent)
    : QObject(parent)
{
    std::string folder = runtimeFolder;
    if (folder.empty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (folder.empty()) {
        problem_ = "no runtime folder (XDG_RUNTIME_DIR)";
        return;
    }
    const std::string base = folder + "/" + placeName(settingsPath);
    lockPath_ = base + ".lock";
    socketPath_ = base + ".socket";

    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        problem_ = systemError(("open(" + lockPath_ + ")").c_str(), errno);
        return;
    }
    // The first may not listen yet, or may be ending: ask until it answers,
    // or take its place once it is gone.
    const QDeadlineTimer deadline(kHandOverMs);
    for (;;) {
        if (takeLock()) {
            role_ = Role::First;
            listen();
            return;
        }
        if (!problem_.empty())
            return;
        if (askFirstToShow()) {
            role_ = Role::Second;
            return;
        }
        if (deadline.hasExpired()) {
            problem_ = "the running driver does not answer on " + socketPath_;
            return;
        }
        QThread::msleep(kRetryMs);
    }
}

SingleDriver::~SingleDriver()
{
    if (server_ != nullptr) {
        server_->close(); // removes the socket file
        delete server_;
    }
    if (lockFd_ >= 0)
        ::close(lockFd_); // releases the lock
}

bool SingleDriver::takeLock()
{
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK && errno != EINTR)
        problem_ = systemError(("flock(" + lockPath_ + ")").c_str(), errno);
    return false;
}

void SingleDriver::listen()
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a driver that crashed: ours now that we hold the lock.
    QLocalServer::removeServer(QString::fromStdString(socketPath_));
    if (!server_->listen(QString::fromStdString(socketPath_))) {
        // Still the one driver (the lock says so); later starts will wait and end.
        problem_ = "listen(" + socketPath_ + ") failed: " + server_->errorString().toStdString();
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleDriver::readRequests);
}

bool SingleDriver::askFirstToShow()
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath_));
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(kShowRequest, sizeof kShowRequest - 1);
    if (!socket.waitForBytesWritten(1000))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
    return true;
}

void SingleDriver::readRequests()
{
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        const auto read = [this, client] {
            while (client->canReadLine()) {
                if (client->readLine() == kShowRequest)
                    emit showRequested();
            }
        };
        connect(client, &QLocalSocket::readyRead, this, read);
        read(); // the request may have come with the connection
    }
}
