// Waiting for a device path to come back, over a folder of the test's own.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/desktop/Activation.h"
#include "platform/desktop/SingleDriver.h"
#include "platform/serial/PortWatcher.h"

namespace {

class Watching : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string root = dir.path().toStdString();
    PortWatcher watcher;
    int appeared = 0;

    void SetUp() override
    {
        watcher.OnAppeared = [this] { ++appeared; };
    }
    void touch(const std::string& path) { std::ofstream(path) << "x"; }
    bool waitAppeared(int n)
    {
        return QTest::qWaitFor([&] { return appeared >= n; }, 5000);
    }
    // Runs the event loop past whatever the watcher has queued so far.
    bool settle()
    {
        bool passed = false;
        QMetaObject::invokeMethod(
            &watcher, [&] { passed = true; }, Qt::QueuedConnection);
        return QTest::qWaitFor([&] { return passed; }, 5000);
    }
};

TEST_F(Watching, TheFoldersOnTheWayMayComeFirst)
{
    // udev removes /dev/serial/by-id with its last link and makes both anew.
    const std::string path = root + "/serial/by-id/usb-adapter";
    watcher.watch(path);
    ASSERT_EQ(::mkdir((root + "/serial").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/serial/by-id").c_str(), 0755), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(appeared, 0) << "the folders alone are not the device";
    touch(path);
    EXPECT_TRUE(waitAppeared(1));

    // Gone with its folders, and back.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rmdir((root + "/serial/by-id").c_str()), 0);
    ASSERT_EQ(::rmdir((root + "/serial").c_str()), 0);
    ASSERT_EQ(::mkdir((root + "/serial").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/serial/by-id").c_str(), 0755), 0);
    touch(path);
    EXPECT_TRUE(waitAppeared(2));
    EXPECT_EQ(appeared, 2);
}

TEST_F(Watching, APresentPathCountsFromItsNextChangeAndStopEndsIt)
{
    const std::string path = root + "/ttyUSB0";
    touch(path);
    watcher.watch(path);
    ASSERT_TRUE(settle());
    EXPECT_EQ(appeared, 0) << "there already: it must appear again";
    // The group set after the node was made.
    ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
    EXPECT_TRUE(waitAppeared(1));
    touch(root + "/ttyUSB1");
    ASSERT_TRUE(settle());
    EXPECT_EQ(appeared, 1) << "another device is not this one";

    watcher.stop();
    EXPECT_FALSE(watcher.watching());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    touch(path);
    ASSERT_TRUE(settle());
    EXPECT_EQ(appeared, 1) << "stopped";
}

// The node that failed is known: the path is looked at once the watch is
// armed, and a node there that is another one, or the same one whose line
// answers again, is a return at once.
TEST_F(Watching, ANodeThereThatIsNotTheOneThatFailedIsAReturn)
{
    const std::string path = root + "/ttyUSB0";
    touch(path);
    const NodeIdentity failed = nodeIdentity(path);
    ASSERT_TRUE(failed.known);

    watcher.watch(path, failed);
    ASSERT_TRUE(settle());
    EXPECT_EQ(appeared, 0) << "the same node, and no line on it that answers";

    // Plugged in again before the watching began: a new node.
    ASSERT_EQ(::rename(path.c_str(), (root + "/old").c_str()), 0);
    touch(path);
    watcher.watch(path, failed);
    EXPECT_TRUE(waitAppeared(1));
    EXPECT_EQ(appeared, 1);

    // Stopped before the event loop came to it: nothing.
    watcher.watch(path, failed);
    watcher.stop();
    ASSERT_TRUE(settle());
    EXPECT_EQ(appeared, 1);
}

// A handler that throws is contained where the event loop called it, in both
// ways an appearance is raised, and the watching goes on.
TEST_F(Watching, AThrowingHandlerNeitherCrossesTheEventLoopNorEndsTheWatching)
{
    watcher.OnAppeared = [this] {
        ++appeared;
        throw std::runtime_error("the handler slipped");
    };
    const std::string path = root + "/ttyUSB0";
    touch(path);
    const NodeIdentity failed = nodeIdentity(path);
    ASSERT_EQ(::rename(path.c_str(), (root + "/old").c_str()), 0);
    touch(path);
    watcher.watch(path, failed); // a new node there: raised from the event loop
    EXPECT_TRUE(waitAppeared(1));

    ASSERT_EQ(::chmod(path.c_str(), 0660), 0); // raised from inotify's event
    EXPECT_TRUE(waitAppeared(2));
    ASSERT_TRUE(settle());
    EXPECT_EQ(appeared, 2);
    EXPECT_TRUE(watcher.watching());
}

TEST_F(Watching, TheSameTerminalCountsOnlyWhileItsLineAnswers)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const NodeIdentity node = nodeIdentity(slave);
    EXPECT_TRUE(lineAnswers(slave));
    watcher.watch(slave, node);
    EXPECT_TRUE(waitAppeared(1)) << "the same node, and a peer on it";

    // The terminal's number stays taken while its far end is open, so no
    // other test's new terminal can come up under the same path meanwhile.
    const int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    ::close(master);
    EXPECT_FALSE(lineAnswers(slave));
    watcher.watch(slave, node);
    ASSERT_TRUE(settle());
    EXPECT_EQ(appeared, 1) << "its peer is gone";
    EXPECT_FALSE(lineAnswers(root + "/absent"));
    ::close(keep);
}

// Two starts of one program folder in one process: each has its own open of
// the lock, as two processes would.
TEST(SingleDriverPlace, TheFirstHoldsItAndTheSecondAsksForTheWindow)
{
    QTemporaryDir runtime;
    const std::string settings = runtime.path().toStdString() + "/nalvero.cfg";
    SingleDriver first(settings, runtime.path().toStdString());
    ASSERT_EQ(first.role(), SingleDriver::Role::First) << first.problem();
    int shown = 0;
    QObject::connect(&first, &SingleDriver::showRequested, [&] { ++shown; });

    SingleDriver other(runtime.path().toStdString() + "/other/nalvero.cfg", runtime.path().toStdString());
    EXPECT_EQ(other.role(), SingleDriver::Role::First) << "another program folder is another driver";

    // The second waits for the first's answer in its own thread's loop, so it
    // runs on a thread of its own here.
    // Written by that thread, read here: Qt's finished flag is no ordering a
    // race detector can see.
    std::atomic<SingleDriver::Role> role{SingleDriver::Role::Unknown};
    std::unique_ptr<QThread> second(
        QThread::create([&] { role = SingleDriver(settings, runtime.path().toStdString()).role(); }));
    second->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->isFinished(); }, 10000));
    EXPECT_EQ(role.load(), SingleDriver::Role::Second);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 5000));
}

// The place over a plain socket: a socket file left by a crash is taken over,
// only its user may reach it, and only a whole "show" line asks for the
// window, whatever comes with it.
TEST(SingleDriverPlace, TheSocketIsTheUsersAndOnlyAShowLineCounts)
{
    QTemporaryDir runtime;
    const std::string settings = runtime.path().toStdString() + "/nalvero.cfg";
    std::unique_ptr<SingleDriver> crashed(new SingleDriver(settings, runtime.path().toStdString()));
    const std::string path = crashed->socketPath();
    crashed.reset();
    ASSERT_EQ(::mknod(path.c_str(), S_IFSOCK | 0666, 0), 0) << "a socket file as a crash leaves it";

    SingleDriver first(settings, runtime.path().toStdString());
    ASSERT_EQ(first.role(), SingleDriver::Role::First) << first.problem();
    EXPECT_TRUE(first.problem().empty()) << first.problem();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int shown = 0;
    QObject::connect(&first, &SingleDriver::showRequested, [&] { ++shown; });

    const auto talk = [&](std::initializer_list<std::string> pieces) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        for (const std::string& piece : pieces)
            EXPECT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
        ::close(fd);
    };
    talk({"hello\n", "sh", "ow\nshow", "\n"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 2; }, 5000));
    talk({"show"}); // no line end: no request
    talk({"show\n"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 3; }, 5000));
    // A later whole line as the marker: connections are taken in the order
    // they came, each read to its end, so the one without a line end has been
    // read and dropped by the time the marker is counted.
    const int beforeMarker = shown;
    talk({"show\n"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown > beforeMarker; }, 5000));
    EXPECT_EQ(shown, 4) << "a line without its end would have shown it once more";
}

// A connection to the place, made without waiting: the test's own event
// loop is the one that accepts it.
int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = QTest::qWaitFor(
        [&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EISCONN; },
        5000);
    EXPECT_TRUE(connected) << std::strerror(errno);
    return fd;
}

// Whether the driver has closed its end.
bool closedByTheOtherEnd(int fd)
{
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Idle clients, as many as anyone likes: the driver keeps a few at a time,
// each for a short time, and a request still gets through.
TEST(SingleDriverPlace, IdleClientsAreFewAtATimeAndShortLived)
{
    QTemporaryDir runtime;
    SingleDriver first(runtime.path().toStdString() + "/nalvero.cfg", runtime.path().toStdString());
    ASSERT_EQ(first.role(), SingleDriver::Role::First) << first.problem();
    int shown = 0;
    QObject::connect(&first, &SingleDriver::showRequested, [&] { ++shown; });

    constexpr int idle = 40;
    std::vector<int> clients;
    for (int i = 0; i < idle; ++i)
        clients.push_back(connectTo(first.socketPath()));
    const int asking = connectTo(first.socketPath());
    ASSERT_EQ(::send(asking, "show\n", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 5000)) << "the request got through";
    // Connections are accepted in the order made: all idle ones are in, and
    // no more than the cap of them is still held.
    const auto closed = [&] { return std::count_if(clients.begin(), clients.end(), closedByTheOtherEnd); };
    EXPECT_GE(closed(), idle + 1 - static_cast<long>(SingleDriver::maxClients));
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed() == idle; }, 5000)) << "the rest when their time is up";
    for (int fd : clients)
        ::close(fd);
    ::close(asking);
}

// A token for the window (the desktop's leave to bring it to the front) comes
// on the line just before "show"; one that is not a plain short token is
// dropped, and the window is asked for all the same.
TEST(SingleDriverPlace, AShowLineCarriesTheTokenOfTheLineJustBeforeIt)
{
    QTemporaryDir runtime;
    SingleDriver first(runtime.path().toStdString() + "/nalvero.cfg", runtime.path().toStdString());
    ASSERT_EQ(first.role(), SingleDriver::Role::First) << first.problem();
    std::vector<std::string> shown;
    QObject::connect(&first, &SingleDriver::showRequested, [&](const std::string& token) { shown.push_back(token); });
    struct Case {
        const char* name;
        std::string sent;
        std::vector<std::string> shown; // the token of each request
    };
    const Case cases[] = {
        {"an older start: no token", "show\n", {""}},
        {"a token", "activation-token 5f0c1a9e_42:x\nshow\n", {"5f0c1a9e_42:x"}},
        {"a token in pieces", "activation-tok|en abc|\nsh|ow\n", {"abc"}},
        {"a token with a space", "activation-token two words\nshow\n", {""}},
        {"a token with a control character", "activation-token ab\tc\nshow\n", {""}},
        {"an empty token", "activation-token \nshow\n", {""}},
        {"a token too long", "activation-token " + std::string(201, 'a') + "\nshow\n", {""}},
        {"the longest token", "activation-token " + std::string(200, 'a') + "\nshow\n", {std::string(200, 'a')}},
        {"a line between", "activation-token abc\nhello\nshow\n", {""}},
        {"a token for one request only", "activation-token abc\nshow\nshow\n", {"abc", ""}},
        {"a token and no request", "activation-token abc\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown.clear();
        const int fd = connectTo(first.socketPath());
        size_t from = 0;
        while (from <= c.sent.size()) {
            const size_t bar = std::min(c.sent.find('|', from), c.sent.size());
            const std::string piece = c.sent.substr(from, bar - from);
            ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
            from = bar + 1;
        }
        ::close(fd);
        // A later request on a connection of its own marks the end of this one's.
        const int marker = connectTo(first.socketPath());
        ASSERT_EQ(::send(marker, "activation-token end\nshow\n", 27, MSG_NOSIGNAL), 27);
        ::close(marker);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty() && shown.back() == "end"; }, 5000));
        shown.pop_back();
        EXPECT_EQ(shown, c.shown);
    }
}

// What a second start sends: its token on a line of its own, then the
// "show" line alone, which is all that a driver of an older version reads.
TEST(SingleDriverPlace, ASecondStartsTokenLeavesTheShowLineAsAnOlderDriverReadsIt)
{
    QTemporaryDir runtime;
    const std::string settings = runtime.path().toStdString() + "/nalvero.cfg";
    std::string socketPath;
    {
        SingleDriver probe(settings, runtime.path().toStdString());
        socketPath = probe.socketPath();
    }
    const std::string lockPath = socketPath.substr(0, socketPath.size() - 7) + ".lock";
    // An older driver: it holds the lock and listens on the socket.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);

    struct Case {
        const char* name;
        std::string token;
        std::string sent;
    };
    const Case cases[] = {
        {"a token", "0123abcd", "activation-token 0123abcd\nshow\n"},
        {"no token", "", "show\n"},
        {"a token that would break the line", "abc\nshow", "show\n"},
        {"a token too long", std::string(201, 'x'), "show\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomics: Qt's finished flag gives ThreadSanitizer no order to see.
        std::atomic<SingleDriver::Role> role{SingleDriver::Role::Unknown};
        std::atomic<int> asked{0};
        std::unique_ptr<QThread> second(QThread::create([&] {
            role = SingleDriver(settings, runtime.path().toStdString(), {}, [&] {
                       ++asked;
                       return c.token;
                   }).role();
        }));
        second->start();
        const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string received;
        char buffer[512];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        EXPECT_TRUE(QTest::qWaitFor([&] { return second->isFinished(); }, 10000));
        EXPECT_EQ(role.load(), SingleDriver::Role::Second);
        EXPECT_EQ(received, c.sent);
        EXPECT_EQ(asked.load(), 1) << "asked for once";
    }
    ::close(listening);
    ::close(lock);
}

// The token is taken only when short and plain; and off Wayland (these tests
// run on the offscreen platform) it is never put where Qt would use it.
TEST(ActivationToken, OnlyAShortPlainTokenIsTakenAndOnlyOnWayland)
{
    EXPECT_TRUE(validActivationToken("kwin-12"));
    EXPECT_TRUE(validActivationToken("a/b+c=d~e.f_g:h-i@j"));
    EXPECT_TRUE(validActivationToken(std::string(200, 'z')));
    for (const std::string& bad : {std::string(), std::string(201, 'z'), std::string("a b"), std::string("a\nb"),
                                   std::string("a\0b", 3), std::string("\x7f"), std::string("\xc3\xa9")})
        EXPECT_FALSE(validActivationToken(bad)) << ::testing::PrintToString(bad);

    ASSERT_FALSE(onWayland());
    qunsetenv("XDG_ACTIVATION_TOKEN");
    {
        const ActivationTokenScope scope("0123abcd");
        EXPECT_FALSE(scope.active());
        EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN"));
    }
    EXPECT_EQ(requestActivationToken("nalvero"), "") << "no Wayland connection off Wayland";
}

// Without a runtime folder of the user's own (none, one that others may
// write in, a link someone put there) the place is a folder of the user's:
// one driver still, never none.
TEST(SingleDriverPlace, WithoutAUsableRuntimeFolderTheGuardLivesInAFolderOfTheUsers)
{
    QTemporaryDir scratch;
    const std::string root = scratch.path().toStdString();
    const std::string settings = root + "/program/nalvero.cfg";
    ASSERT_EQ(::mkdir((root + "/program").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((root + "/shared").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root + "/mine").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((root + "/mine").c_str(), (root + "/link").c_str()), 0);
    struct Case {
        const char* name;
        std::string runtime;
        std::string fallback;
        std::string place; // where the lock and the socket go
    };
    const Case cases[] = {
        {"no runtime folder", root + "/absent", root + "/cache", root + "/cache"},
        {"one that others may write in", root + "/shared", root + "/cache", root + "/cache"},
        {"a link", root + "/link", root + "/cache", root + "/cache"},
        {"nor a fallback of the user's", root + "/shared", root + "/shared/nalvero-x", root + "/program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleDriver first(settings, c.runtime, c.fallback);
        ASSERT_EQ(first.role(), SingleDriver::Role::First) << first.problem();
        EXPECT_EQ(first.problem(), "");
        EXPECT_EQ(first.socketPath().rfind(c.place + "/nalvero-", 0), 0u) << first.socketPath();
        // Written by that thread, read here: Qt's finished flag is no ordering a
        // race detector can see.
        std::atomic<SingleDriver::Role> role{SingleDriver::Role::Unknown};
        std::unique_ptr<QThread> second(
            QThread::create([&] { role = SingleDriver(settings, c.runtime, c.fallback).role(); }));
        second->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return second->isFinished(); }, 10000));
        EXPECT_EQ(role.load(), SingleDriver::Role::Second);
    }
    EXPECT_EQ(::rmdir((root + "/shared").c_str()), 0) << "nothing was left in the shared folder";
    struct stat st {};
    ASSERT_EQ(::stat((root + "/cache").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
