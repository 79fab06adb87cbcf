/*
 * Reports when a device path appears, using one inotify watch on one folder at a time. watch()
 * opens the inotify instance, arm() places the watch, and the socket notifier then brings events
 * to readEvents(), which arms again lower or higher on the path and decides whether the path has
 * appeared. Both ways of raising OnAppeared go through guarded() on a copy of the handler. stop()
 * resets the watching and changes the generation, which cancels an appearance still waiting in the
 * event loop.
 */
#include "platform/serial/PortWatcher.h"

#include "platform/serial/Guarded.h"

#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removal of a name inside the folder is not asked for, so readEvents cannot rely on existed_
// alone. IN_ONLYDIR makes adding the watch fail if the path is no longer a folder.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

[[noreturn]] void fail(const char* call, int error)
{
    throw std::runtime_error(std::string(call) + " failed: " + std::strerror(error) + " (errno " + std::to_string(error)
                             + ")");
}

std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // A path directly below the root has "/" as its parent, which is where the search in arm()
    // ends.
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string lastName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

NodeIdentity nodeIdentity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    // The same fields as in nodeIdentityOf, so that a node seen by path can be compared with one
    // seen through an open descriptor.
    return {true, st.st_dev, st.st_ino, st.st_rdev};
}

NodeIdentity nodeIdentityOf(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_rdev};
}

bool lineAnswers(const std::string& path)
{
    // Never blocks: no wait for a carrier, no controlling terminal taken.
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return false;
    struct stat st {};
    bool answers = ::fstat(fd.get(), &st) == 0 && S_ISCHR(st.st_mode);
    if (answers) {
        pollfd p{fd.get(), POLLIN | POLLOUT, 0};
        // A timeout of 0 only samples the state. A result of 0, nothing ready, still counts as an
        // answer; a hang-up or error flag does not.
        answers = ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
    }
    return answers;
}

bool pathExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool mayComeBack(const std::string& path)
{
    // Only the text of the path is tested, so a link that leads into /dev/pts still passes.
    return !path.empty() && path.rfind("/dev/pts/", 0) != 0;
}

PortWatcher::PortWatcher(QObject* parent) : QObject(parent) {}

PortWatcher::~PortWatcher()
{
    stop();
}

void PortWatcher::watch(const std::string& path, const NodeIdentity& failed)
{
    // Ends any earlier watching first, so a failure below leaves the object stopped and not on the
    // old path.
    stop();
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.valid())
        fail("inotify_init1", errno);
    notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &PortWatcher::readEvents);
    // Set before arm(), which works out the folder from it.
    path_ = path;
    try {
        arm();
    } catch (...) {
        stop();
        throw;
    }
    // Armed first, then looked at: whatever changes from here on is an event.
    existed_ = pathExists(path_);
    if (!failed.known || !existed_)
        return;
    const NodeIdentity now = nodeIdentity(path_);
    // Another identity is enough by itself; the device is opened by lineAnswers only when the node
    // is the same one.
    if (now.known && (now != failed || lineAnswers(path_))) {
        // The queued call compares this with the current value, so a stop() or a new watch()
        // before it runs makes it do nothing.
        const unsigned generation = generation_;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation != generation_ || !OnAppeared)
                    return; // stopped or watching anew meanwhile
                const auto handler = OnAppeared;
                guarded("PortWatcher", "OnAppeared", handler);
            },
            Qt::QueuedConnection);
    }
}

void PortWatcher::stop()
{
    ++generation_;
    // The notifier goes before its descriptor is closed, as it must not listen on a closed or
    // reused one.
    delete notifier_;
    notifier_ = nullptr;
    fd_.reset(); // takes its watches with it
    wd_ = -1;
    path_.clear();
    folder_.clear();
    next_.clear();
}

void PortWatcher::unarm()
{
    if (wd_ >= 0)
        ::inotify_rm_watch(fd_.get(), wd_);
    wd_ = -1;
}

void PortWatcher::arm()
{
    std::string next = path_;
    std::string folder = parentOf(path_);
    // For /dev/serial/by-id/x without /dev/serial this climbs to /dev and leaves next as
    // /dev/serial, so "serial" is the name waited for. When it appears, the next arm() moves down.
    while (folder != "/" && !isFolder(folder)) {
        next = folder;
        folder = parentOf(folder);
    }
    // The watch already sits on the right folder; keeping it avoids a gap in which events would be
    // lost.
    if (wd_ >= 0 && folder == folder_) {
        next_ = lastName(next);
        return;
    }
    unarm();
    wd_ = ::inotify_add_watch(fd_.get(), folder.c_str(), kFolderEvents);
    if (wd_ < 0)
        fail("inotify_add_watch", errno);
    folder_ = folder;
    next_ = lastName(next);
}

void PortWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool onTheWay = false; // the name on the way to the path came, or changed
    bool rearm = false;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events vary in length: the name's padded size, len, follows the fixed part, and the
            // next event starts after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // Skips events left over from a watch that was replaced. Removing a watch itself
            // queues IN_IGNORED, which would otherwise set rearm for the new one.
            if (event->wd != wd_)
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                rearm = true;
            else if (event->len > 0 && next_ == event->name)
                onTheWay = true;
        }
    }
    if (!rearm && !onTheWay)
        return;
    try {
        if (rearm) {
            wd_ = -1;         // the folder went, and its watch with it,
            existed_ = false; // and the path with them, whatever is there now
        }
        arm();
    } catch (const std::exception&) {
        // The way to the path moves while we look; the next event arms again.
    }
    // The full path is looked at again, not just the event's name: folders and node may all have
    // come before the events were read.
    const bool exists = pathExists(path_);
    // A node removed and made anew may leave existed_ true, so an event on the path's last name
    // counts too. An event on a folder further up counts only if the path was not there before.
    const bool appeared = exists && (!existed_ || (onTheWay && next_ == lastName(path_)));
    existed_ = exists;
    if (appeared && OnAppeared) {
        const auto handler = OnAppeared; // the handler may stop or re-arm the watching
        guarded("PortWatcher", "OnAppeared", handler);
    }
}
