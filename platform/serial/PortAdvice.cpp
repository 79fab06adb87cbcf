/*
 * Gathers what the system says of a device node or lock file and turns it into Polish advice. For
 * a refused node deviceNodeAccess supplies the facts that openFailureAdvice words; for a lock,
 * serialLockPath finds the file, examineSerialLock reads it and lockAdvice words the result. A
 * failed stat leaves a struct's defaults in place and a failed name lookup gives a bare number, so
 * the wording has to allow for both. No state is kept between calls.
 */
#include "platform/serial/PortAdvice.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The name of the user who runs the driver, which the administrator's
// command needs: "$USER" in the administrator's own shell is the administrator.
std::string runningUserName();

// The widest access is tested first, and each test asks for read and write together. Mode 0660
// fails the test for 0006 but passes 0060, so the advice is to join the group; 0640 fails both and
// passes 0600, so the owner is named as the only one with access.
std::string permissionAdvice(const std::string& device, const DeviceNodeAccess& node)
{
    const std::string refused = "Brak dostępu do urządzenia " + device;
    const std::string administrator =
        "Poproś administratora o dostęp, na przykład o regułę udev, która da je grupie dialout, i zaloguj się "
        "ponownie.";
    // Without the node's details there is no group to name, so the command keeps a placeholder for
    // the reader to fill in.
    if (!node.examined)
        return refused + ": administrator dołączy cię do grupy, do której ono należy, poleceniem \"sudo usermod -aG "
               "<grupa> " + runningUserName() + "\"; potem zaloguj się ponownie.";
    const auto mayReadAndWrite = [&node](unsigned bits) { return (node.mode & bits) == bits; };
    if (mayReadAndWrite(0006)) // the mode allows everyone: something else refuses
        return refused + ", choć jego prawa pozwalają każdemu na odczyt i zapis. " + administrator;
    if (mayReadAndWrite(0060))
        return refused + " (grupa " + node.group
               + "): administrator dołączy cię do tej grupy poleceniem \"sudo usermod -aG " + node.group + " "
               + runningUserName() + "\"; potem zaloguj się ponownie.";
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
    Entry entry{};
    Entry* found = nullptr;
    // The lookup stores the strings here and points the entry's fields at them, so the name has to
    // be copied into the returned string before this buffer goes.
    std::vector<char> buffer(4096);
    // ERANGE means the buffer was too small. It doubles from 4096 bytes, and the last try has 1
    // MiB; if that fails too, or the id has no entry, found stays null and the number is returned.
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
    // With empty advice EComPort adds no second line to its message.
    return {};
}

std::string serialLockPath(const std::string& device)
{
    static const char* const folders[] = {"/var/lock", "/etc/locks", "/var/spool/locks",  "/var/spool/uucp",
                                          "/tmp",      "/var/tmp",   "/var/lock/lockdev", "/run/lock"};
    // Only the leading /dev/ is dropped; deeper slashes become underscores, so /dev/serial/by-id/x
    // gives LCK..serial_by-id_x.
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* folder : folders) {
        const std::string path = std::string(folder) + "/LCK.." + name;
        // The order of the folders decides. A readable folder that lacks the file and cannot be
        // written is passed over, so a later one may still be chosen.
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
    // An empty path or a file that is not there returns with exists false and pid 0.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return lock;
    lock.exists = true;
    lock.owner = nameOf<passwd>(st.st_uid, ::getpwuid_r, &passwd::pw_name);
    lock.ownedByUs = st.st_uid == ::geteuid();

    // The first line holds the number, padded in the older form; Qt's second
    // line the program's name.
    std::string text;
    // If the file cannot be read the text stays empty and pid stays 0, while the owner, taken from
    // stat, is still known.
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
        // The number must be positive, because kill takes 0 and negative values for process
        // groups, and it must end the line or be followed by a space: "      1234" gives 1234,
        // "1234x" leaves pid at 0.
        if (pid > 0 && end != nullptr && (*end == '\0' || *end == ' '))
            lock.pid = pid;
    }
    if (firstEnd != std::string::npos) {
        const size_t secondEnd = text.find('\n', firstEnd + 1);
        // With the lines "1234", "term" and a host, firstEnd is 4 and secondEnd 9, so 9 - 4 - 1 =
        // 4 characters are taken: "term".
        lock.program =
            text.substr(firstEnd + 1, secondEnd == std::string::npos ? std::string::npos : secondEnd - firstEnd - 1);
    }
    // Signal 0 delivers nothing and only asks whether the process exists; EPERM means that it
    // does, but belongs to another user.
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
        // A name missing on either side counts as alive, so the file is called stale only when the
        // names differ. "serial-terminal-x" is cut to "serial-terminal" before it is compared with
        // the kernel's name.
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
    // The command needs sudo unless the lock file belongs to the effective user.
    const std::string remove = "\"" + std::string(lock.ownedByUs ? "rm " : "sudo rm ") + lock.path + "\"";
    // A number whose process is gone, or now has another name, marks the file as stale. Without a
    // number nothing is known of the holder, so the last text makes removal depend on the user's
    // own check.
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
    // stat follows links, so for a link under /dev/serial the mode, owner and group are those of
    // the node itself.
    if (::stat(device.c_str(), &st) != 0)
        return {};
    return {true, static_cast<unsigned>(st.st_mode & 07777), nameOf<passwd>(st.st_uid, ::getpwuid_r, &passwd::pw_name),
            nameOf<group>(st.st_gid, ::getgrgid_r, &group::gr_name)};
}
