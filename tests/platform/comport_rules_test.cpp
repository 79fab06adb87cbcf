// The parts of the serial port component that need no port: the name rule and
// what an open failure tells the user.
#include "platform/serial/EComPort.h"
#include "platform/serial/TComPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The test's own user, as the database names it (not $USER, which may be
// anything).
std::string userName()
{
    // getpwuid gives null for a user id with no entry, as in some containers. The number then
    // stands in, and the expected advice in the tests below is built with it.
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

TEST(PortName, Rule)
{
    // The sixteen names already in their final form must come back unchanged. The table below
    // covers the spellings that get rewritten or refused.
    for (int n = 1; n <= 16; ++n) {
        const std::string name = "COM" + std::to_string(n);
        EXPECT_EQ(TComPort::normalisePortName(name), name);
    }
    // What follows the prefix is read as an integer, decimal or hexadecimal after "$", and stands
    // only from 1 to 16; anything else gives COM1. "COM $A" reads " $A" as 10 and gives COM10,
    // while "COM$11" is 17 and falls back. A trailing space, as in "COM3 ", makes the number
    // unreadable, and a space in front of the prefix spoils the match.
    struct Case {
        std::string in;
        std::string out;
    };
    // clang-format off
    const Case cases[] = {
        {"com5", "COM5"},    {"cOm7", "COM7"},    {"COM05", "COM5"},     {"COM 3", "COM3"},
        {"COM+2", "COM2"},   {"COM $A", "COM10"}, {"COM$10", "COM16"},   {"5", "COM5"},
        {"$C", "COM12"},     {"COM17", "COM1"},   {"COM0", "COM1"},      {"COM-3", "COM1"},
        {"COM$11", "COM1"},  {"", "COM1"},        {"COM", "COM1"},       {"LPT1", "COM1"},
        {"COM3 ", "COM1"},   {" COM2", "COM1"},   {"COMCOM2", "COM1"},   {"COM2.0", "COM1"},
        {"COM4294967298", "COM1"}, // would be 2 if it wrapped around
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(TComPort::normalisePortName(c.in), c.out) << "'" << c.in << "'";
}

// A name out of range does not leave the previous port in place: after "com12" is stored, "COM99"
// puts COM1 there. Setting the name opens nothing, so the port stays unconnected.
TEST(PortName, SetPortStoresTheNormalisedName)
{
    TComPort port;
    EXPECT_EQ(port.Port(), "COM1");
    port.setPort("com12");
    EXPECT_EQ(port.Port(), "COM12");
    port.setPort("COM99");
    EXPECT_EQ(port.Port(), "COM1");
    EXPECT_FALSE(port.Connected());
}

// Qt gives PermissionError both when access is refused and when the port is taken, so errno has to
// split the two. EACCES and EPERM mean refused; EBUSY, EEXIST and 0 mean in use. The other Qt
// errors listed here settle the kind by themselves.
TEST(OpenFailure, Classification)
{
    struct Case {
        QSerialPort::SerialPortError error;
        int errnoSeen;
        OpenFailureKind kind;
        // The number passed on to the user. It equals errnoSeen where that explains the failure;
        // otherwise a fitting one replaces it, so EEXIST from the lock becomes EBUSY, and 0 with
        // DeviceNotFoundError becomes ENOENT.
        int reported;
    };
    // clang-format off
    const Case cases[] = {
        {QSerialPort::PermissionError, EACCES, OpenFailureKind::PermissionDenied, EACCES},
        {QSerialPort::PermissionError, EPERM, OpenFailureKind::PermissionDenied, EPERM},
        {QSerialPort::PermissionError, EBUSY, OpenFailureKind::InUse, EBUSY},
        // Qt's lock file held by another program: errno is whatever QLockFile left
        {QSerialPort::PermissionError, EEXIST, OpenFailureKind::InUse, EBUSY},
        {QSerialPort::PermissionError, 0, OpenFailureKind::InUse, EBUSY},
        {QSerialPort::DeviceNotFoundError, ENOENT, OpenFailureKind::NotFound, ENOENT},
        {QSerialPort::DeviceNotFoundError, ENODEV, OpenFailureKind::NotFound, ENODEV},
        {QSerialPort::DeviceNotFoundError, 0, OpenFailureKind::NotFound, ENOENT},
        {QSerialPort::ResourceError, EIO, OpenFailureKind::Other, EIO},
        {QSerialPort::UnknownError, 0, OpenFailureKind::Other, EIO},
        {QSerialPort::OpenError, 0, OpenFailureKind::Other, EBUSY},
    };
    // clang-format on
    for (const Case& c : cases) {
        // All rows share the same two checks, so the trace is what tells which pair of inputs
        // failed.
        SCOPED_TRACE(testing::Message() << "Qt error " << c.error << ", errno " << c.errnoSeen);
        const OpenFailure f = classifyOpenFailure(c.error, c.errnoSeen);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.errorNumber, c.reported);
    }
}

TEST(OpenFailure, Advice)
{
    // The fields are, in order, examined, mode, owner and group. Mode 0660 lets the group read and
    // write, which is why the advice can offer joining dialout.
    const DeviceNodeAccess dialout{true, 0660, "root", "dialout"};
    EXPECT_EQ(
        openFailureAdvice(OpenFailureKind::PermissionDenied, "COM1", "/dev/serial/by-id/usb-FTDI-if00", dialout),
        "Brak dostępu do urządzenia /dev/serial/by-id/usb-FTDI-if00 (grupa dialout): administrator dołączy cię do "
        "tej grupy poleceniem \"sudo usermod -aG dialout "
            + userName() + "\"; potem zaloguj się ponownie.");
    // An empty DeviceNodeAccess has examined false, so no group is known. The advice must then
    // leave out the "(grupa ...)" part and put the placeholder <grupa> into the command, while
    // still naming the device and the user.
    const std::string noGroup =
        openFailureAdvice(OpenFailureKind::PermissionDenied, "COM1", "/dev/serial/by-id/usb-FTDI-if00", {});
    EXPECT_NE(noGroup.find("/dev/serial/by-id/usb-FTDI-if00"), std::string::npos);
    EXPECT_NE(noGroup.find("zaloguj się ponownie"), std::string::npos);
    EXPECT_EQ(noGroup.find("(grupa"), std::string::npos);
    EXPECT_NE(noGroup.find("sudo usermod -aG <grupa> " + userName() + "\""), std::string::npos) << noGroup;
    EXPECT_EQ(noGroup.find("$USER"), std::string::npos) << "the administrator's shell would put in their own name";
    // Being in use or absent has nothing to do with rights, so these texts need no node details.
    // They name both the COM port and the device behind it.
    EXPECT_EQ(openFailureAdvice(OpenFailureKind::InUse, "COM2", "/dev/serial/by-id/usb-ACM-if00", {}),
              "Port COM2 (/dev/serial/by-id/usb-ACM-if00) jest używany przez inny program.");
    EXPECT_EQ(openFailureAdvice(OpenFailureKind::NotFound, "COM3", "/dev/serial/by-id/usb-other-if00", {}),
              "Urządzenie /dev/serial/by-id/usb-other-if00 portu COM3 nie istnieje; sprawdź, czy jest podłączone.");
    // The kind Other yields an empty text even when the node's group is known, because nothing
    // useful can be said about the cause.
    EXPECT_EQ(openFailureAdvice(OpenFailureKind::Other, "COM1", "/dev/serial/by-id/usb-FTDI-if00", dialout), "");

    // The line follows the step's text, which is kept as it is.
    const EComPort e("Unable to open com port", EACCES,
                     openFailureAdvice(OpenFailureKind::PermissionDenied, "COM1", "/dev/serial/by-id/usb-FTDI-if00",
                                       dialout));
    // rfind with position 0 can match only at the start, so this is a prefix check. EACCES is 13
    // on Linux, and the advice begins after a line break.
    EXPECT_EQ(std::string(e.what()).rfind("Unable to open com port (win error code: 13)\nBrak dostępu", 0), 0u);
}

// Joining the node's group helps only when that group may read and write it.
TEST(OpenFailure, PermissionAdviceNamesTheGroupOnlyWhenItMayReadAndWrite)
{
    // The ending shared by the rows where joining the node's group would not help. It suggests
    // dialout whatever group the node has now, so the row with group 5678 ends the same way.
    const std::string administrator =
        "Poproś administratora o dostęp, na przykład o regułę udev, która da je grupie dialout, i zaloguj się ponownie.";
    // The group is offered only when both of its bits are set: 0660 and 0060 pass, while 0640
    // lacks write and 0620 lacks read. The owner is weighed the same way, so 0400, read alone,
    // counts as having no access. With 0666 everybody already has both rights, so the mode cannot
    // explain the refusal and joining a group would change nothing.
    struct Case {
        unsigned mode;
        std::string owner, group;
        std::string advice; // after "Brak dostępu do urządzenia /dev/serial/by-id/usb-adapter"
    };
    // clang-format off
    const Case cases[] = {
        {0660, "root", "dialout", " (grupa dialout): administrator dołączy cię do tej grupy poleceniem \"sudo usermod -aG dialout " + userName() + "\"; potem zaloguj się ponownie."},
        {0670, "root", "uucp", " (grupa uucp): administrator dołączy cię do tej grupy poleceniem \"sudo usermod -aG uucp " + userName() + "\"; potem zaloguj się ponownie."},
        {0060, "root", "dialout", " (grupa dialout): administrator dołączy cię do tej grupy poleceniem \"sudo usermod -aG dialout " + userName() + "\"; potem zaloguj się ponownie."},
        {0600, "root", "root", ": odczyt i zapis ma tylko jego właściciel (root), grupa root ich nie ma. " + administrator},
        {0640, "root", "dialout", ": odczyt i zapis ma tylko jego właściciel (root), grupa dialout ich nie ma. " + administrator},
        {0620, "ala", "tty", ": odczyt i zapis ma tylko jego właściciel (ala), grupa tty ich nie ma. " + administrator},
        {0400, "root", "root", ": odczytu i zapisu nie ma ani jego grupa root, ani właściciel (root). " + administrator},
        {0000, "1234", "5678", ": odczytu i zapisu nie ma ani jego grupa 5678, ani właściciel (1234). " + administrator},
        {0666, "root", "root", ", choć jego prawa pozwalają każdemu na odczyt i zapis. " + administrator},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The mode is printed in octal to match the table: 0660 appears as 660, not as 432.
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " " << c.owner << ":" << c.group);
        EXPECT_EQ(openFailureAdvice(OpenFailureKind::PermissionDenied, "COM1", "/dev/serial/by-id/usb-adapter",
                                    {true, c.mode, c.owner, c.group}),
                  "Brak dostępu do urządzenia /dev/serial/by-id/usb-adapter" + c.advice);
    }
}

TEST(OpenFailure, DeviceNodeAccess)
{
    namespace fs = std::filesystem;
    // mkdtemp writes the final name over the six X characters, so it needs a string it can change,
    // and pattern holds the real folder afterwards.
    std::string pattern = (fs::temp_directory_path() / "nalvero-group-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path node = fs::path(pattern) / "node";
    std::ofstream(node).put('x');
    // The mode a new file gets depends on the umask of whoever runs the test, so it is set
    // explicitly before being compared.
    ASSERT_EQ(::chmod(node.c_str(), 0640), 0);

    // A path that does not exist is reported through examined, not by an exception, and this is
    // the state the advice treats as "group unknown".
    EXPECT_FALSE(deviceNodeAccess((fs::path(pattern) / "absent").string()).examined);
    const DeviceNodeAccess access = deviceNodeAccess(node.string());
    EXPECT_TRUE(access.examined);
    // Only the permission bits are kept. The raw st_mode of a regular file would also carry its
    // type, 0100640 here.
    EXPECT_EQ(access.mode, 0640u);
    // Giving a file to another user needs root, so the checks on owner names run only then. For an
    // ordinary user the test ends with the mode.
    if (::geteuid() == 0) {
        EXPECT_EQ(access.owner, "root");
        // Ids with no name in the databases show as their numbers.
        ASSERT_EQ(::chown(node.c_str(), 54320, 54321), 0);
        EXPECT_EQ(deviceNodeAccess(node.string()).owner, "54320");
        EXPECT_EQ(deviceNodeAccess(node.string()).group, "54321");
        ASSERT_EQ(::chown(node.c_str(), 0, 0), 0);
        EXPECT_EQ(deviceNodeAccess(node.string()).group, "root");
    }
    fs::remove_all(pattern);
}

} // namespace

// ---- Lock files ---------------------------------------------------------------

namespace {

// The number of a process that has ended: a child of ours, reaped.
long endedProcess()
{
    // A real process number is used so that the lock test has one that did exist. The child must
    // be waited for: until it is reaped it remains as a zombie, and its number still counts as
    // present.
    const pid_t child = ::fork();
    // _exit leaves without running exit handlers or flushing the stdio buffers copied from the
    // parent, which could otherwise print test output twice.
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

TEST(SerialLockFile, WhatTheFileSaysOfItsHolder)
{
    // The process number in the folder name keeps test programs running at the same time out of
    // each other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nalvero-lock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string self = std::to_string(::getpid());
    // This test program as the kernel names it, cut to 15 characters.
    std::string me;
    // getline drops the line break that ends the kernel's text, so the name can be compared
    // directly and put into a lock file.
    std::getline(std::ifstream("/proc/self/comm"), me);
    const long ended = endedProcess();
    // A holder counts as alive when its process runs and, if the file names a program, that name
    // matches the running one. With this test's own number beside "minicom" the process exists
    // under another name, so alive is false, yet pid and program still repeat the file. A file
    // with a number alone takes the program name from the running process. Without a readable
    // number pid is 0 and program is empty.
    struct Case {
        const char* name;
        std::string contents;
        bool alive;
        long pid;
        std::string program;
    };
    // clang-format off
    const Case cases[] = {
        {"Qt's form, held by a running program", self + "\n" + me + "\nhost\n", true, ::getpid(), me},
        {"Qt's form, left by a program that ended", std::to_string(ended) + "\nnalvero\nhost\n", false, ended,
         "nalvero"},
        {"the number gone to another program", self + "\nminicom\nhost\n", false, ::getpid(), "minicom"},
        {"the older form, a padded number alone", "     " + self + "\n", true, ::getpid(), me},
        {"no number at all", "garbage\n", false, 0, ""},
        {"an empty file", "", false, 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / "LCK..ttyUSB0").string();
        // Each row overwrites the same file. The unnamed stream closes at the end of the
        // statement, so the contents are on disk before examineSerialLock reads them.
        std::ofstream(path, std::ios::trunc) << c.contents;
        const SerialLock lock = examineSerialLock(path);
        EXPECT_TRUE(lock.exists);
        EXPECT_EQ(lock.path, path);
        EXPECT_EQ(lock.alive, c.alive);
        EXPECT_EQ(lock.pid, c.pid);
        EXPECT_EQ(lock.program, c.program);
        // The test created the file itself, so it belongs to the current user whatever process
        // number it contains.
        EXPECT_TRUE(lock.ownedByUs);
    }
    EXPECT_FALSE(examineSerialLock((folder / "LCK..none").string()).exists);
    std::filesystem::remove_all(folder);
}

TEST(SerialLockFile, Advice)
{
    // The fields are, in order, exists, path, pid, alive, program, owner and ownedByUs. With a
    // live holder the advice is to close that program, and no command to delete the file appears.
    SerialLock held{true, "/var/lock/LCK..nalvero-adapter0", 4242, true, "minicom", "ola", false};
    EXPECT_EQ(
        lockAdvice("COM1", "/dev/nalvero-adapter0", held),
        "Port COM1 (/dev/nalvero-adapter0) jest używany przez inny program: minicom (proces 4242), jak podaje plik "
        "blokady /var/lock/LCK..nalvero-adapter0. Zamknij ten program i kliknij \"Start\".");

    // The number is known but its process is gone, so the advice calls the file outdated and gives
    // a removal command. ownedByUs is false, hence the sudo.
    SerialLock stale{true, "/var/lock/LCK.._dev-link", 4242, false, "nalvero", "nobody", false};
    EXPECT_EQ(lockAdvice("COM2", "/dev-link", stale),
              "Port COM2 (/dev-link) jest zablokowany przez nieaktualny plik blokady /var/lock/LCK.._dev-link "
              "(właściciel: nobody): program, który go utworzył (proces 4242), już nie działa. Ten plik można "
              "bezpiecznie usunąć poleceniem \"sudo rm /var/lock/LCK.._dev-link\", a potem kliknąć \"Start\".");
    stale.ownedByUs = true;
    EXPECT_NE(lockAdvice("COM2", "/dev-link", stale).find("poleceniem \"rm /var/lock/LCK.._dev-link\""),
              std::string::npos)
        << "the user's own lock needs no administrator";

    // With pid 0 there is no process to declare ended. The text therefore makes removal depend on
    // the user knowing that no program uses the port.
    const SerialLock unknown{true, "/var/lock/LCK..nalvero-line4", 0, false, "", "root", false};
    EXPECT_EQ(
        lockAdvice("COM3", "/dev/nalvero-line4", unknown),
        "Port COM3 (/dev/nalvero-line4) jest zablokowany przez plik blokady /var/lock/LCK..nalvero-line4 (właściciel: root), "
        "który nie wskazuje żadnego działającego programu. Jeśli żaden program nie używa tego portu, ten plik "
        "można bezpiecznie usunąć poleceniem \"sudo rm /var/lock/LCK..nalvero-line4\", a potem kliknąć \"Start\".");
    // The permission advice is the one that mentions udev, so finding that word here would mean a
    // lock had been taken for missing rights.
    for (const SerialLock& lock : {held, stale, unknown})
        EXPECT_EQ(lockAdvice("COM1", "/dev/nalvero-adapter0", lock).find("udev"), std::string::npos)
            << "no permission advice for a lock";
}

TEST(SerialLockFile, PathAsQtChoosesIt)
{
    // Below /dev the path loses that prefix; elsewhere it is kept whole, its
    // slashes as underscores.
    const std::string pts = serialLockPath("/dev/pts/7");
    // The check has to stop the test: on an empty string rfind gives npos, and substr would then
    // throw.
    ASSERT_FALSE(pts.empty());
    // Only the last part is compared, as the lock folder may differ between systems. "/dev/pts/7"
    // loses "/dev/" and the remaining slash becomes an underscore, giving "pts_7".
    EXPECT_EQ(pts.substr(pts.rfind('/')), "/LCK..pts_7");
    const std::string link = serialLockPath("/tmp/nalvero/ttyNALV0");
    EXPECT_EQ(link.substr(link.rfind('/')), "/LCK.._tmp_nalvero_ttyNALV0");
}
