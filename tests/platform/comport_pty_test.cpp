// TComPort against real pseudo-terminals. The test holds the master side and
// plays the device; the port map in the test's own folder names the slave COM1,
// so no serial device of the machine is ever reached.
#include "platform/serial/EComPort.h"
#include "platform/serial/TComPort.h"
#include "tests/support/PtyPeer.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kTimeoutMs = 10000;

// Runs the event loop for a number of turns: enough for a flood of events to
// show, without depending on time.
void spin(int turns = 200)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const EComPort& e) {
        return e.what();
    }
    return "(no EComPort)";
}

class ComPortPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        mapPath_ = pty_.portMapPath();
        port_.setPortMapPath(mapPath_);
        port_.OnRxChar = [this](TComPort* sender, int count) {
            EXPECT_EQ(sender, &port_);
            EXPECT_TRUE(sender->Connected()) << "event on a closed port";
            EXPECT_FALSE(inHandler_) << "OnRxChar re-entered";
            inHandler_ = true;
            counts_.push_back(count);
            if (onRx_)
                onRx_(count);
            inHandler_ = false;
        };
        port_.OnLineError = [this](const EComPort& e) {
            EXPECT_FALSE(inHandler_) << "line error raised inside OnRxChar";
            EXPECT_TRUE(port_.Connected());
            lineErrors_.push_back(e.what());
            if (onLineError_)
                onLineError_();
        };
    }

    void TearDown() override
    {
        port_.Close();
        pty_.hangUp();
    }

    void writeMap(const std::string& content) { pty_.writePortMap(content); }

    // Reads what the current event counted.
    Bytes readCount(int count)
    {
        Bytes bytes(static_cast<size_t>(count));
        const int got = port_.Read(bytes.data(), count);
        bytes.resize(static_cast<size_t>(got));
        return bytes;
    }

    bool waitEvents(size_t n)
    {
        return QTest::qWaitFor([&] { return counts_.size() >= n; }, kTimeoutMs);
    }

    // The QSerialPort inside, to watch what Qt itself reports.
    QSerialPort* inner() { return port_.findChild<QSerialPort*>(); }

    PtyPeer pty_; // its folder holds the port map, COM1 its other end
    std::string mapPath_;
    TComPort port_;

    bool inHandler_ = false;
    std::vector<int> counts_;
    std::function<void(int)> onRx_;
    std::vector<std::string> lineErrors_;
    std::function<void()> onLineError_;
};

TEST_F(ComPortPty, OpenAppliesTheLineSettings)
{
    // Leave the line cooked and at other settings, as another program might.
    termios before{};
    ASSERT_EQ(::tcgetattr(pty_.master(), &before), 0);
    before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    before.c_iflag |= ICRNL | IXON | IXOFF;
    before.c_oflag |= OPOST | ONLCR;
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    ::cfsetispeed(&before, B1200);
    ::cfsetospeed(&before, B1200);
    ASSERT_EQ(::tcsetattr(pty_.master(), TCSANOW, &before), 0);

    port_.Open();
    ASSERT_TRUE(port_.Connected());
    EXPECT_EQ(port_.deviceNode(), pty_.slavePath());

    // On Linux the master reports the slave's settings.
    termios t{};
    ASSERT_EQ(::tcgetattr(pty_.master(), &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(ComPortPty, BytesPassUnchangedBothWays)
{
    Bytes got;
    onRx_ = [&](int count) {
        const Bytes part = readCount(count);
        EXPECT_EQ(part.size(), static_cast<size_t>(count)); // the count was all there
        got.insert(got.end(), part.begin(), part.end());
    };
    port_.Open();

    // CR, LF, XON, XOFF, NUL and 0xFF would all be touched by a cooked line.
    const Bytes in = {0x0F, 0x13, 0x0D, 0x0A, 0x11, 0x00, 0xFF, 0x03, 0x7F};
    pty_.send(in);
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() >= in.size(); }, kTimeoutMs));
    EXPECT_EQ(got, in);

    const Bytes out = {0xFF, 0x00, 0x1A, 0x7D, 0x0A, 0x0D, 0x11, 0x13};
    EXPECT_EQ(port_.Write(out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    EXPECT_EQ(pty_.expect(out.size(), kTimeoutMs), out);
    EXPECT_TRUE(pty_.takeAll().empty());
}

TEST_F(ComPortPty, ReadTakesAtMostWhatArrived)
{
    port_.Open();
    uint8_t buffer[8] = {};
    EXPECT_EQ(port_.Read(buffer, 8), 0); // nothing there: returns at once

    pty_.send({1, 2, 3});
    ASSERT_TRUE(QTest::qWaitFor([&] { return port_.InputCount() == 3; }, kTimeoutMs));
    EXPECT_EQ(port_.Read(buffer, 2), 2);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(port_.Read(buffer, 8), 1);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(port_.InputCount(), 0);
}

TEST_F(ComPortPty, DiscardDropsWhatWasQueuedBeforeIt)
{
    port_.Open();
    pty_.send({0x55, 0x0F, 0x13});
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(counts_[0], 3);

    port_.Discard(true, false);
    EXPECT_EQ(port_.InputCount(), 0);
    port_.Discard(false, true);
    port_.Discard(true, true);
    port_.Discard(false, false);

    pty_.send({0xF0});
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(counts_[1], 1);
    EXPECT_EQ(readCount(1), Bytes{0xF0});
}

TEST_F(ComPortPty, OpenDropsWhatWaitedBeforeIt)
{
    pty_.send({'o', 'l', 'd', '\n'}); // a complete line, readable even on a cooked line
    port_.Open();
    pty_.send({'n'});
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(counts_[0], 1);
    EXPECT_EQ(readCount(1), Bytes{'n'});
}

// Bytes that arrive while the handler runs bring one more event once it has
// returned, never a nested one, however the handler waits: in an event loop of
// its own (a modal box) or in Write (Qt reads while waiting for the write).
struct WaitWay {
    const char* name;
    void (*wait)(TComPort& port, int target);
};

const WaitWay kWaitWays[] = {
    {"InEventLoop",
     [](TComPort& port, int target) {
         EXPECT_TRUE(QTest::qWaitFor([&] { return port.InputCount() >= target; }, kTimeoutMs));
     }},
    {"InWrite",
     [](TComPort& port, int target) {
         const uint8_t b = 0x00;
         QDeadlineTimer deadline(kTimeoutMs);
         while (port.InputCount() < target && !deadline.hasExpired())
             port.Write(&b, 1);
         EXPECT_GE(port.InputCount(), target);
     }},
};

class RxDuringHandler : public ComPortPty, public ::testing::WithParamInterface<WaitWay> {};

TEST_P(RxDuringHandler, ComesOnceAfterTheHandler)
{
    const WaitWay way = GetParam();
    onRx_ = [&](int count) {
        if (counts_.size() == 1) {
            EXPECT_EQ(readCount(1), Bytes{'A'}); // leaves B and C unread
            pty_.send({'D', 'E'});
            way.wait(port_, count - 1 + 2);
        }
        // the later events read nothing: what is left is counted again
    };
    port_.Open();
    pty_.send({'A', 'B', 'C'});
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(counts_[0], 3);
    EXPECT_EQ(counts_[1], 4); // B, C left unread, D, E arrived meanwhile

    // No event without new bytes: the next one is the sentinel's, counting all.
    pty_.send({'F'});
    ASSERT_TRUE(waitEvents(3));
    EXPECT_EQ(counts_, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(readCount(5), (Bytes{'B', 'C', 'D', 'E', 'F'}));
    pty_.takeAll(); // what the writes sent
}

INSTANTIATE_TEST_SUITE_P(HandlerWaits, RxDuringHandler, ::testing::ValuesIn(kWaitWays),
                         [](const ::testing::TestParamInfo<WaitWay>& p) { return std::string(p.param.name); });

TEST_F(ComPortPty, CloseInsideTheHandlerDropsTheRememberedEvent)
{
    onRx_ = [&](int) {
        if (counts_.size() == 1) {
            pty_.send({'x'});
            EXPECT_TRUE(QTest::qWaitFor([&] { return port_.InputCount() >= 2; }, kTimeoutMs));
            port_.Close(); // must not wait for this very handler
            EXPECT_FALSE(port_.Connected());
        }
    };
    port_.Open();
    pty_.send({'a'});
    ASSERT_TRUE(waitEvents(1));
    spin();
    EXPECT_EQ(counts_.size(), 1u);

    port_.Open();
    pty_.send({'z'});
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(counts_[1], 1);
    EXPECT_EQ(readCount(1), Bytes{'z'});
}

TEST_F(ComPortPty, CloseAndOpenInsideTheHandler)
{
    onRx_ = [&](int) {
        if (counts_.size() == 1) {
            port_.Close();
            port_.Open();
            EXPECT_TRUE(port_.Connected());
        }
    };
    port_.Open();
    pty_.send({'a', 'b'});
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(port_.InputCount(), 0); // the reopened port starts empty

    pty_.send({'c'});
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(counts_, (std::vector<int>{2, 1}));
    EXPECT_EQ(readCount(1), Bytes{'c'});
}

TEST_F(ComPortPty, PeerHangUpRaisesOneLineError)
{
    onLineError_ = [&] { port_.Close(); }; // what the program does
    port_.Open();
    pty_.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lineErrors_.empty(); }, kTimeoutMs));
    EXPECT_EQ(lineErrors_[0], "ReadFile function failed (win error code: " + std::to_string(EIO) + ")");
    EXPECT_FALSE(port_.Connected());
    spin();
    EXPECT_EQ(lineErrors_.size(), 1u);
    EXPECT_TRUE(counts_.empty());
}

TEST_F(ComPortPty, LineErrorIsOncePerOpenAndReadingStops)
{
    port_.Open();
    int qtErrors = 0;
    QObject::connect(inner(), &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError)
            ++qtErrors;
    });
    pty_.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lineErrors_.empty(); }, kTimeoutMs));

    // The handler left the port open: no second report and no flood of Qt's.
    const int seen = qtErrors;
    spin();
    uint8_t b = 0;
    EXPECT_EQ(port_.Read(&b, 1), 0);
    spin();
    EXPECT_EQ(qtErrors, seen);
    EXPECT_EQ(lineErrors_.size(), 1u);
    EXPECT_TRUE(port_.Connected());

    // A new peer on a new line, a new Open: reported afresh.
    port_.Close();
    PtyPeer second;
    writeMap("COM1=" + second.slavePath() + "\n");
    port_.Open();
    second.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lineErrors_.size() == 2; }, kTimeoutMs));
}

TEST_F(ComPortPty, LineErrorWaitsForTheRxHandler)
{
    onRx_ = [&](int) {
        if (counts_.size() != 1)
            return;
        int qtErrors = 0;
        const auto c = QObject::connect(inner(), &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError)
                ++qtErrors;
        });
        pty_.hangUp();
        EXPECT_TRUE(QTest::qWaitFor([&] { return qtErrors > 0; }, kTimeoutMs));
        QObject::disconnect(c);
        spin();
        EXPECT_TRUE(lineErrors_.empty());
    };
    onLineError_ = [&] { port_.Close(); };
    port_.Open();
    pty_.send({'a'});
    ASSERT_TRUE(waitEvents(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lineErrors_.empty(); }, kTimeoutMs));
    EXPECT_EQ(lineErrors_.size(), 1u);
}

// The line was seen readable, then its bytes were discarded before Qt read
// them: Qt reads nothing and calls it a read error. The line is healthy, and
// stays in use.
TEST_F(ComPortPty, NothingToReadIsNoLineFailure)
{
    // Qt takes the reason for an empty read from errno, which the read left
    // as it was: whatever an earlier call of the program put there.
    const int rounds = 5;
    int discards = 0;
    int markers = 0;
    int stale = 0;
    onRx_ = [&](int count) {
        if (count >= 100) { // the program's overflow rule
            port_.Discard(true, true);
            ++discards;
            errno = stale;
            return;
        }
        const Bytes got = readCount(count);
        if (got == Bytes{0x20, 0x21})
            ++markers;
        if (count != 1)
            return;
        // 150 bytes come while the handler writes; once it has returned, one
        // more is waiting in the line when the queued event for the 150 runs.
        pty_.send(Bytes(150, 0x10));
        const uint8_t b = 0x00;
        QDeadlineTimer deadline(kTimeoutMs);
        while (port_.InputCount() < 150 && !deadline.hasExpired())
            port_.Write(&b, 1);
        EXPECT_EQ(port_.InputCount(), 150);
        pty_.send({0x10});
        int waiting = 0;
        while (waiting == 0 && !deadline.hasExpired())
            ASSERT_EQ(::ioctl(inner()->handle(), FIONREAD, &waiting), 0);
    };
    port_.Open();
    int round = 0;
    for (const int left : {0, EIO, EBADF, EAGAIN}) {
        SCOPED_TRACE("errno left " + std::to_string(left));
        stale = left;
        for (int i = 0; i < rounds; ++i, ++round) {
            pty_.send({0x10});
            ASSERT_TRUE(QTest::qWaitFor([&] { return discards == round + 1 || !lineErrors_.empty(); }, kTimeoutMs));
            ASSERT_TRUE(lineErrors_.empty()) << "round " << round << ": " << lineErrors_[0];
            // The line still delivers: a marker comes as an event of its own.
            pty_.send({0x20, 0x21});
            ASSERT_TRUE(QTest::qWaitFor([&] { return markers == round + 1 || !lineErrors_.empty(); }, kTimeoutMs));
            pty_.takeAll();
        }
    }
    EXPECT_TRUE(lineErrors_.empty());
    EXPECT_TRUE(port_.Connected());
}

TEST_F(ComPortPty, PortListKeepsWholeNamesInMapOrder)
{
    writeMap("COM3=/dev/null3\nCOM10=/dev/null10\n# spare\nCOM16=/dev/null16\nCOM1=" + pty_.slavePath() + "\n");
    EXPECT_EQ(port_.PortList(), (std::vector<std::string>{"COM3", "COM10", "COM16", "COM1"}));
}

TEST_F(ComPortPty, PortNotInTheMap)
{
    port_.setPort("COM2");
    try {
        port_.Open();
        FAIL() << "opened";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.errorNumber(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  "Unable to open com port (win error code: 2)\nPortu COM2 nie ma na liście "
                  "portów (plik "
                      + mapPath_ + ").");
    }
    EXPECT_FALSE(port_.Connected());
}

TEST_F(ComPortPty, MalformedMap)
{
    writeMap("COM1=" + pty_.slavePath() + "\nCOM1=/dev/other\n");
    const std::string expected = "EnumPorts function failed (win error code: 22)\nBłąd w pliku " + mapPath_
                                 + ", wiersz 2: \"COM1=/dev/other\" (port COM1 jest już w wierszu 1).";
    EXPECT_EQ(messageOf([&] { port_.Open(); }), expected);
    EXPECT_EQ(messageOf([&] { port_.PortList(); }), expected);
    EXPECT_FALSE(port_.Connected());
}

TEST_F(ComPortPty, MissingDeviceNode)
{
    const std::string absent = (pty_.folder() + QStringLiteral("/ttyUSB9")).toStdString();
    writeMap("COM1=" + absent + "\n");
    EXPECT_EQ(messageOf([&] { port_.Open(); }), "Unable to open com port (win error code: 2)\nUrządzenie " + absent
                                                    + " portu COM1 nie istnieje; sprawdź, czy jest podłączone.");
}

TEST_F(ComPortPty, PortHeldByAnotherIsInUse)
{
    port_.Open();
    TComPort other;
    other.setPortMapPath(mapPath_);
    try {
        other.Open();
        FAIL() << "opened twice";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.errorNumber(), EBUSY);
        // Named by its lock file, which says who holds the port: this very
        // test program.
        EXPECT_EQ(std::string(e.what()),
                  "Unable to open com port (win error code: " + std::to_string(EBUSY) + ")\nPort COM1 ("
                      + pty_.slavePath()
                      + ") jest używany przez inny program: " + QCoreApplication::applicationName().toStdString()
                      + " (proces " + std::to_string(::getpid()) + "), jak podaje plik blokady "
                      + serialLockPath(pty_.slavePath()) + ". Zamknij ten program i kliknij \"Start\".");
    }
    EXPECT_FALSE(other.Connected());

    // The holder is not disturbed.
    pty_.send({'k'});
    ASSERT_TRUE(waitEvents(1));
    EXPECT_EQ(readCount(1), Bytes{'k'});
}

// A lock file of the test's own in the folder Qt takes it from, named for the
// test's own pseudo-terminal, so no other program's lock is touched; removed
// at the end.
class LockFileOfOurOwn {
public:
    LockFileOfOurOwn(const std::string& device, const std::string& contents) : path(serialLockPath(device))
    {
        if (!path.empty())
            std::ofstream(path, std::ios::trunc) << contents;
    }
    ~LockFileOfOurOwn()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    const std::string path;
};

TEST_F(ComPortPty, ALockHeldByARunningProgramNamesIt)
{
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name); // the child's, inherited
    {
        LockFileOfOurOwn lock(pty_.slavePath(), std::to_string(holder) + "\n" + name + "\nlocalhost\n");
        ASSERT_FALSE(lock.path.empty());
        EXPECT_EQ(messageOf([&] { port_.Open(); }), "Unable to open com port (win error code: " + std::to_string(EBUSY)
                                                        + ")\nPort COM1 (" + pty_.slavePath()
                                                        + ") jest używany przez inny program: " + name + " (proces "
                                                        + std::to_string(holder) + "), jak podaje plik blokady "
                                                        + lock.path + ". Zamknij ten program i kliknij \"Start\".");
        EXPECT_FALSE(port_.Connected());
    }
    ::kill(holder, SIGKILL); // our own child, by its pid
    int status = 0;
    ::waitpid(holder, &status, 0);
    port_.Open();
    EXPECT_TRUE(port_.Connected()) << "once the lock is gone the port opens";
}

TEST_F(ComPortPty, AStaleLockThatCanBeRemovedIsTakenOver)
{
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(ended, &status, 0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    LockFileOfOurOwn lock(pty_.slavePath(), std::to_string(ended) + "\nnalvero\n" + host + "\n");
    ASSERT_FALSE(lock.path.empty());
    port_.Open();
    EXPECT_TRUE(port_.Connected());
}

TEST_F(ComPortPty, CallsOnAClosedPortFail)
{
    struct Case {
        const char* step;
        std::function<void(TComPort&)> call;
    };
    // clang-format off
    const Case cases[] = {
        {"ReadFile function failed", [](TComPort& p) { uint8_t b; p.Read(&b, 1); }},
        {"WriteFile function failed", [](TComPort& p) { const uint8_t b = 0; p.Write(&b, 1); }},
        {"PurgeComm function failed", [](TComPort& p) { p.Discard(true, true); }},
        {"PurgeComm function failed", [](TComPort& p) { p.Discard(false, false); }},
        {"ClearCommError function failed", [](TComPort& p) { p.InputCount(); }},
    };
    // clang-format on
    // Never opened, and opened then closed.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            port_.Open();
            port_.Close();
        }
        port_.Close(); // no effect when closed
        for (const Case& c : cases)
            EXPECT_EQ(messageOf([&] { c.call(port_); }),
                      std::string(c.step) + " (win error code: " + std::to_string(EBADF) + ")");
    }
}

TEST_F(ComPortPty, OpenAndSameNameLeaveAnOpenPortAlone)
{
    port_.Open();
    pty_.send({1, 2});
    ASSERT_TRUE(QTest::qWaitFor([&] { return port_.InputCount() == 2; }, kTimeoutMs));
    // A reopen would have discarded the two bytes.
    port_.Open();
    port_.setPort("com01");
    EXPECT_EQ(port_.Port(), "COM1");
    EXPECT_EQ(port_.InputCount(), 2);
}

TEST_F(ComPortPty, NewNameSwitchesAnOpenPort)
{
    PtyPeer second;
    writeMap("COM1=" + pty_.slavePath() + "\nCOM2=" + second.slavePath() + "\n");
    port_.Open();
    port_.setPort("COM2");
    EXPECT_TRUE(port_.Connected());
    EXPECT_EQ(port_.deviceNode(), second.slavePath());

    const uint8_t b = 0x42;
    port_.Write(&b, 1);
    EXPECT_EQ(second.expect(1, kTimeoutMs), Bytes{0x42});
    EXPECT_TRUE(second.takeAll().empty());
    EXPECT_TRUE(pty_.takeAll().empty());

    // Closed, a new name is only stored.
    port_.Close();
    port_.setPort("COM1");
    EXPECT_FALSE(port_.Connected());
    EXPECT_EQ(port_.deviceNode(), "");
}

} // namespace
