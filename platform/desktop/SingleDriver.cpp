#include "platform/desktop/SingleDriver.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kShowRequest[] = "show\n";
// How long a second start waits for the first to listen, or to end.
constexpr int kHandOverMs = 10000;
constexpr unsigned long kRetryMs = 20;

std::string placeName(const std::string& settingsPath)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(settingsPath), QCryptographicHash::Sha256);
    return "nalvero-" + digest.toHex().left(32).toStdString();
}

std::string systemError(const char* call, int error)
{
    return std::string(call) + " failed: " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

// The socket's address; false when the path does not fit in one.
bool socketAddress(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits up to `ms` for the descriptor to be ready for `events`.
bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int n;
    while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

// A folder that only its user can change: theirs, a folder itself (no link),
// and no one else may write in it (a group of the user's own aside).
bool usersOwnFolder(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const bool othersWrite = (st.st_mode & S_IWOTH) != 0;
    const bool groupWrites = (st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid();
    return !othersWrite && !groupWrites;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder, made for the user alone when missing, in a folder of theirs.
bool madeUsersOwnFolder(const std::string& path)
{
    if (path.empty() || !usersOwnFolder(folderOf(path)))
        return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return usersOwnFolder(path);
}


} // namespace

// A later start's connection, read until it closes or its time is up.
struct SingleDriver::Client {
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QTimer> timeUp;
    std::string received;
    unsigned long long order = 0; // of acceptance
};

SingleDriver::SingleDriver(const std::string& settingsPath, const std::string& runtimeFolder,
                           const std::string& fallbackFolder, QObject* parent)
    : QObject(parent)
{
    std::string folder = runtimeFolder;
    if (folder.empty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
    if (!usersOwnFolder(folder)) {
        // No runtime folder, or one that someone else made or may change: a
        // lock there would be theirs to take or to hold.
        std::string fallback = fallbackFolder;
        if (fallback.empty()) {
            const std::string cache =
                QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
            if (!cache.empty() && (usersOwnFolder(cache) || madeUsersOwnFolder(cache)))
                fallback = cache + "/nalvero";
        }
        if (madeUsersOwnFolder(fallback))
            folder = fallback;
        else if (usersOwnFolder(folderOf(settingsPath)))
            folder = folderOf(settingsPath);
        else {
            problem_ =
                "no folder of the user's own for the lock (XDG_RUNTIME_DIR, the cache folder, the program "
                "folder)";
            return;
        }
    }
    const std::string base = folder + "/" + placeName(settingsPath);
    lockPath_ = base + ".lock";
    socketPath_ = base + ".socket";

    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
    for (auto& [fd, client] : clients_) {
        client->readable.reset();
        ::close(fd);
    }
    if (spareFd_ >= 0)
        ::close(spareFd_);
    if (listenFd_ >= 0) {
        listening_.reset();
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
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
    // Still the one driver when this fails (the lock says so); later starts
    // then wait and end.
    sockaddr_un address;
    if (!socketAddress(socketPath_, address)) {
        problem_ = "listen(" + socketPath_ + ") failed: the path is too long for a socket";
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        problem_ = systemError("socket", errno);
        return;
    }
    // A socket file left by a driver that crashed: ours now that we hold the lock.
    ::unlink(socketPath_.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        problem_ = systemError(("listen(" + socketPath_ + ")").c_str(), errno);
        ::close(fd);
        ::unlink(socketPath_.c_str());
        return;
    }
    listenFd_ = fd;
    spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    listening_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(listening_.get(), &QSocketNotifier::activated, this, &SingleDriver::acceptRequests);
}

bool SingleDriver::askFirstToShow()
{
    sockaddr_un address;
    if (!socketAddress(socketPath_, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        || (errno == EAGAIN && waitFor(fd, POLLOUT, 1000))) {
        size_t done = 0;
        while (done < sizeof kShowRequest - 1) {
            const ssize_t n = ::send(fd, kShowRequest + done, sizeof kShowRequest - 1 - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, 1000)) {
                continue;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        sent = done == sizeof kShowRequest - 1;
    }
    ::close(fd); // what was sent stays with the first driver's end
    return sent;
}

void SingleDriver::acceptRequests()
{
    // A bounded number per turn of the event loop, so that a stream of
    // connections cannot hold it up; the rest come at the next turn.
    for (int turn = 0; turn < 32; ++turn) {
        if (clients_.size() >= maxClients)
            dropOldestClient();
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            addClient(fd);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return; // none waiting
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if ((error == EMFILE || error == ENFILE) && !clients_.empty()) {
            dropOldestClient(); // its descriptor is the one the next accept takes
            continue;
        }
        if (error == EMFILE && spareFd_ >= 0) {
            ::close(spareFd_);
            spareFd_ = -1;
            continue;
        }
        // Nothing to free: the connection stays waiting, and is tried again
        // later rather than on every turn of the loop.
        pauseListening();
        return;
    }
}

void SingleDriver::addClient(int fd)
{
    auto client = std::make_unique<Client>();
    client->order = ++accepted_;
    client->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(client->readable.get(), &QSocketNotifier::activated, this, [this, fd] { readRequest(fd); });
    client->timeUp = std::make_unique<QTimer>();
    client->timeUp->setSingleShot(true);
    connect(client->timeUp.get(), &QTimer::timeout, this, [this, fd] { dropClient(fd); });
    client->timeUp->start(clientTimeMs);
    clients_[fd] = std::move(client);
    if (spareFd_ < 0) // given up for this accept; taken again when there is one
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    readRequest(fd); // the request may have come with the connection
}

void SingleDriver::dropClient(int fd)
{
    const auto found = clients_.find(fd);
    if (found == clients_.end())
        return;
    clients_.erase(found); // its notifier goes before its descriptor
    ::close(fd);
}

void SingleDriver::dropOldestClient()
{
    if (clients_.empty())
        return;
    auto oldest = clients_.begin();
    for (auto it = clients_.begin(); it != clients_.end(); ++it)
        if (it->second->order < oldest->second->order)
            oldest = it;
    dropClient(oldest->first);
}

void SingleDriver::pauseListening()
{
    listening_->setEnabled(false);
    QTimer::singleShot(clientTimeMs, this, [this] {
        if (listening_)
            listening_->setEnabled(true);
    });
}

void SingleDriver::readRequest(int fd)
{
    const auto found = clients_.find(fd);
    if (found == clients_.end())
        return;
    Client& client = *found->second;
    char buffer[256];
    bool ended = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            client.received.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    // Each whole line "show" asks for the window.
    size_t end;
    while ((end = client.received.find('\n')) != std::string::npos) {
        const bool show = client.received.compare(0, end + 1, kShowRequest) == 0;
        client.received.erase(0, end + 1);
        if (show)
            emit showRequested();
    }
    if (ended || client.received.size() > sizeof buffer)
        dropClient(fd);
}
