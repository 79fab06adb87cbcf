#pragma once
// What the user is told when a port will not open: the Polish advice for a
// missing node, a refused one (naming the group to join, or who may), and one
// held by another program's lock file, with what the system says of the node
// and the lock. Plain C++ over POSIX, apart from the port component so that
// the words can be read and tested on their own.
#include <string>

// Why an open failed, as far as the user can act on it.
enum class OpenFailureKind {
    Other,
    NotFound,         // the device node is missing (adapter unplugged, stale map)
    PermissionDenied, // the user is not in the device's group
    InUse,            // another program holds the port (Qt's lock file, EBUSY)
};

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
    long pid = 0;           // 0 when the file names none
    bool alive = false;     // a process with that number runs
    std::string program;    // the holder's name, from the file or the process
    std::string owner;      // the file's owner
    bool ownedByUs = false; // this user may remove it without the administrator
};
SerialLock examineSerialLock(const std::string& path);

// The Polish advice for an open refused by a lock file.
std::string lockAdvice(const std::string& portName, const std::string& device, const SerialLock& lock);
