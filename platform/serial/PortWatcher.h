#pragma once
// Waits, without polling, for a device path to come (back) into existence:
// inotify on the deepest folder of the path that exists, moving down as the
// folders on the way appear (udev removes /dev/serial/by-id with its last link).
//
// OnAppeared is raised once for each appearance: the path's last name created
// or moved into its folder, or its attributes changed there (udev sets the
// group of a new node just after the kernel made it, so an open right after
// the creation may still be refused), and the path then resolves. A path that
// already exists when the watching starts counts only from its next appearance,
// unless it is no longer the node that failed (see watch()).
#include <QObject>

#include <functional>
#include <string>
#include <sys/types.h>

#include "platform/files/UniqueFd.h"

// What tells one device node from another: a node made anew, as for an
// adapter plugged in again, has another inode or another device number.
struct NodeIdentity {
    bool known = false;
    dev_t filesystem = 0;
    ino_t inode = 0;
    dev_t device = 0;
    bool operator==(const NodeIdentity&) const = default;
};

// The node `path` resolves to now; unknown when it does not resolve.
NodeIdentity nodeIdentity(const std::string& path);
// The node an open descriptor is on.
NodeIdentity nodeIdentityOf(int fd);
// Whether the node at `path` can be opened and its line has not hung up: a
// terminal hung up and then given to a new peer (a pseudo-terminal's number
// used again) is the same node, and yet back.
bool lineAnswers(const std::string& path);

class QSocketNotifier;

class PortWatcher : public QObject {
    Q_OBJECT

public:
    explicit PortWatcher(QObject* parent = nullptr);
    ~PortWatcher() override;
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    // Watches `path` (absolute) until stop() or another watch(). Throws
    // std::runtime_error naming the call when inotify cannot be used.
    // With `failed` known, the node that failed: the path is looked at once
    // the watch is armed, so that a return that came before it is not
    // missed, and a node there that is another one, or the same one whose
    // line answers again, counts as an appearance (raised from the event
    // loop, not inside this call).
    void watch(const std::string& path, const NodeIdentity& failed = {});
    void stop();
    bool watching() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    std::function<void()> OnAppeared;

private:
    void readEvents();
    // Watches the deepest existing folder on the way to the path.
    void arm();
    void unarm();

    UniqueFd fd_; // the inotify instance
    QSocketNotifier* notifier_ = nullptr;
    std::string path_;
    std::string folder_; // the folder watched now
    std::string next_;   // the name in it on the way to the path
    int wd_ = -1;
    bool existed_ = false;
    unsigned generation_ = 0; // of the watching, for an appearance raised later
};

// Whether `path` resolves (a link to nothing does not).
bool pathExists(const std::string& path);

// Whether a device at `path` that went away can come back there. A
// pseudo-terminal named by its own path (/dev/pts/N) cannot: its number goes
// to whichever program opens the next one. A link to one can, when its owner
// points it at a new one.
bool mayComeBack(const std::string& path);
