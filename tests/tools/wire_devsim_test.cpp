// The driver's link code and the device simulator read the wire's bytes from
// one header. Here the link's own handshake step and report walk talk to devsim
// on its pseudo-terminal, so a value the two read differently shows as a
// handshake that never completes or a record that decodes wrong.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QTest>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device/Link.h"
#include "platform/serial/EComPort.h"
#include "tests/support/Devsim.h"
#include "wire/Wire.h"

namespace {

// The slave end of devsim's line as the link's SerialPort, raw and non-blocking.
class PtyLine : public SerialPort {
public:
    explicit PtyLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (fd_ < 0)
            throw EComPort("open " + path, errno);
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~PtyLine() override { ::close(fd_); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    void Open() override {}
    void Close() override {}
    bool Connected() const override { return true; }
    int Read(void* buffer, int n) override
    {
        const ssize_t got = ::read(fd_, buffer, static_cast<size_t>(n));
        return got > 0 ? static_cast<int>(got) : 0;
    }
    int Write(const void* buffer, int n) override
    {
        const ssize_t sent = ::write(fd_, buffer, static_cast<size_t>(n));
        return sent > 0 ? static_cast<int>(sent) : 0;
    }
    void Discard(bool input, bool output) override
    {
        ::tcflush(fd_, input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH);
    }
    // The bytes waiting, as the received-bytes event counts them.
    int waiting() const
    {
        int n = 0;
        ::ioctl(fd_, FIONREAD, &n);
        return n;
    }

private:
    int fd_;
};

struct Recorder : HandshakeEvents, ReportSink {
    std::vector<uint8_t> versions;
    bool complete = false;
    std::vector<std::vector<int32_t>> frames;
    std::vector<std::pair<uint8_t, uint8_t>> eyes;
    int restarts = 0;

    void showVersion(uint8_t version) override { versions.push_back(version); }
    HandshakeParameters parameters() override { return {26, 125}; }
    void handshakeComplete() override { complete = true; }
    void sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4) override { frames.push_back({s1, s2, s3, s4}); }
    void eyeRecord(uint8_t tag, uint8_t value) override { eyes.emplace_back(tag, value); }
    void restartRecord() override { ++restarts; }
};

// The driver's side of the link: each time bytes wait, one received-bytes
// event routed as the window routes it.
struct Host {
    PtyLine line;
    LinkState link;
    Recorder seen;

    explicit Host(const std::string& path) : line(path) {}

    void start()
    {
        link.handshakeActive = true;
        link.handshakeStep = 0;
        line.Write(&wire::SetupRequest, 1);
    }
    void event()
    {
        const int count = line.waiting();
        if (count == 0)
            return;
        switch (routeReceivedBytes(count, link.handshakeActive)) {
        case RxRoute::DiscardBoth:
            line.Discard(true, true);
            break;
        case RxRoute::Handshake:
            runHandshakeStep(link, line, count, seen);
            break;
        case RxRoute::Stream:
            decodeReportStream(link, line, count, seen);
            break;
        }
    }
    template <typename Done>
    bool runUntil(Done done, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                event();
                return done();
            },
            timeoutMs);
    }
};

const QStringList FixedSensors{QStringLiteral("--sensors"), QStringLiteral("1,514,771,1023")};

TEST(WireWithDevsim, HandshakeThenFramesEyesAndTheParametersAsDevsimReadsThem)
{
    Devsim sim(FixedSensors + QStringList{"--version", "a5", "--commands", "--no-blinks"});
    ASSERT_TRUE(sim.started());
    Host host(sim.portPath());

    host.start();
    ASSERT_TRUE(host.runUntil([&] { return host.seen.complete && host.seen.frames.size() >= 2; }));
    EXPECT_EQ(host.seen.versions, std::vector<uint8_t>{0xA5});
    EXPECT_FALSE(host.link.handshakeActive);
    // The loop delay goes as 52 minus the slider position, the eye delay as it is.
    ASSERT_TRUE(sim.waitForLines("params 1a 7d")) << "devsim did not take the parameters";
    for (const std::vector<int32_t>& frame : host.seen.frames)
        EXPECT_EQ(frame, (std::vector<int32_t>{1, 514, 771, 1023}));

    using Eye = std::pair<uint8_t, uint8_t>;
    struct Case {
        const char* command;
        std::vector<Eye> records;
    };
    const std::vector<Case> cases{
        {"blink left", {{eye::LeftEye, eye::Closed}, {eye::LeftEye, eye::Opened}}},
        {"blink right", {{eye::RightEye, eye::Closed}, {eye::RightEye, eye::Opened}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        host.seen.eyes.clear();
        sim.command(c.command);
        ASSERT_TRUE(host.runUntil([&] { return host.seen.eyes.size() >= c.records.size(); }));
        // Frames go on between and after the two; nothing else is an eye record.
        const size_t framesThen = host.seen.frames.size();
        ASSERT_TRUE(host.runUntil([&] { return host.seen.frames.size() > framesThen; }));
        EXPECT_EQ(host.seen.eyes, c.records);
    }
    EXPECT_EQ(host.seen.restarts, 0);
}

TEST(WireWithDevsim, DevsimsRestartRecordIsTheLinksRestart)
{
    Devsim sim(FixedSensors + QStringList{"--restart-after", "2", "--no-blinks"});
    ASSERT_TRUE(sim.started());
    Host host(sim.portPath());

    host.start();
    ASSERT_TRUE(host.runUntil([&] { return host.seen.restarts == 1; }));
    EXPECT_EQ(host.seen.frames.size(), 2u);
    EXPECT_TRUE(host.seen.eyes.empty());
    ASSERT_TRUE(sim.waitForLines("restart-sent"));

    // The restart asks for a new handshake, which devsim answers as the first.
    host.seen.complete = false;
    host.start();
    ASSERT_TRUE(host.runUntil([&] { return host.seen.complete && host.seen.frames.size() >= 3; }));
    EXPECT_EQ(host.seen.versions, (std::vector<uint8_t>{0x13, 0x13}));
}

} // namespace
