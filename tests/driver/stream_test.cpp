// The report stream on its own thread, against the same session run on one
// thread: the line is a pipe the test writes to, every other part is played
// by the test, and what the thread leaves is shown when the test catches up.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include "tests/driver/SessionFixture.h"

namespace {

using Seen = std::vector<std::string>;
using Call = RecordingInjector::Call;

const Bytes FrameLeft = {0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25};  // "head 32443 33092"
const Bytes FrameRight = {0x10, 25, 0x20, 26, 0x30, 25, 0x40, 25}; // another estimate
const Bytes Restart = {0xFF, 0xFF};
const Bytes LeftEyeClosed = {0x60, 0xFF};
const Bytes LeftEyeOpen = {0x60, 0x00};

// The line as a pipe: what the test writes is what the stream's thread reads.
// At the hand-over it takes what the in-memory port still holds, as the
// serial port hands over what it has read already.
class PipeLine : public StreamLine {
public:
    explicit PipeLine(TestPort& port) : port_(port)
    {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("pipe2 failed");
    }
    ~PipeLine() override
    {
        for (const int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    PipeLine(const PipeLine&) = delete;
    PipeLine& operator=(const PipeLine&) = delete;

    int lend(std::vector<uint8_t>& alreadyRead) override
    {
        if (!port_.line.open)
            return -1;
        alreadyRead.insert(alreadyRead.end(), port_.line.input.begin(), port_.line.input.end());
        port_.line.input.clear();
        ++lends;
        return fds_[0];
    }
    void takeBack() override { ++takeBacks; }

    void send(const Bytes& bytes)
    {
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The device hangs up: the thread reads the end of the line.
    void hangUp()
    {
        ::close(fds_[1]);
        fds_[1] = -1;
    }

    int lends = 0;
    int takeBacks = 0;

private:
    TestPort& port_;
    int fds_[2] = {-1, -1};
};

// Counts wake-ups; the test shows the notices itself, by catching up.
class CountingWakeup : public NoticeWakeup {
public:
    std::atomic<int> wakes{0};
    void wake() override { ++wakes; }
    void wakeAfterInterval() override {}
};

// Notes whether any call came from another thread than the test's own.
class ThreadNotingInjector : public FailingInjector {
public:
    std::atomic<bool> offTheTestsThread{false};
    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override
    {
        if (std::this_thread::get_id() != owner_)
            offTheTestsThread = true;
        FailingInjector::mouse_event(flags, dx, dy);
    }

private:
    std::thread::id owner_ = std::this_thread::get_id();
};

// One session with every part played by the test; `threaded` gives it the
// pipe and the wake-up, so its stream runs on a thread of its own.
struct Rig {
    explicit Rig(bool threaded)
        : session(
            {port, injector, watchdog, queue, watcher, view, threaded ? &line : nullptr, threaded ? &wakeup : nullptr}),
          threaded_(threaded)
    {
        port.node = "/dev/serial/by-id/usb-nalvero";
        session.showNotRunning();
    }

    void startAndComplete()
    {
        session.command([this] { session.startStop(); });
        deliverHere({0x0F, 0x13});
        deliverHere({0xF0});
        ASSERT_FALSE(session.linkState().handshakeActive);
    }
    // A received-bytes event on the owning thread, as the port delivers one
    // before the stream's thread has the line.
    void deliverHere(const Bytes& bytes)
    {
        port.line.input.insert(port.line.input.end(), bytes.begin(), bytes.end());
        session.received(static_cast<int>(port.line.input.size()));
    }
    // Bytes of the stream: on the thread's line, or as one event here.
    void stream(const Bytes& bytes)
    {
        if (threaded_)
            line.send(bytes);
        else
            deliverHere(bytes);
    }
    // Catches up until `done` holds; with `runQueue`, what the events left
    // for after them runs too, as the event loop would run it.
    template <typename Condition>
    bool waitUntil(Condition done, bool runQueue = false)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            session.catchUp();
            if (runQueue)
                queue.run();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool waitForSeen(size_t n)
    {
        return waitUntil([&] { return view.seen.size() >= n; }, true);
    }

    TestPort port;
    PipeLine line{port};
    CountingWakeup wakeup;
    ThreadNotingInjector injector;
    ManualWatchdog watchdog;
    ManualQueue queue;
    ManualReturn watcher;
    RecordingView view;
    DriverSession session;

private:
    bool threaded_;
};

// A step of a script: bytes of the stream, or something the owning thread does.
using Step = std::variant<Bytes, std::function<void(DriverSession&)>>;

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// What one session made of a script: what it showed, injected and sent, and
// where its pointer state stood after each step.
struct Outcome {
    Seen seen;
    std::vector<Call> calls;
    Bytes written;
    std::vector<PointerState> pointers;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os)
{
    *os << "seen {";
    for (const std::string& s : o.seen)
        *os << " \"" << s << "\"";
    *os << " } calls " << o.calls.size() << " written " << o.written.size() << " pointers";
    for (const PointerState& p : o.pointers)
        *os << " " << p.pointerX << "," << p.pointerY;
}

// Runs the script on one thread, noting how much each step showed; then on
// the stream's thread, waiting after each step of bytes until as much was
// shown.
Outcome runScript(const Script& script, bool threaded, std::vector<size_t>& shownAfter)
{
    Rig rig(threaded);
    rig.startAndComplete();
    rig.view.take();
    rig.port.line.written.clear();
    std::vector<PointerState> pointers; // after each step
    for (size_t i = 0; i < script.steps.size(); ++i) {
        if (const Bytes* bytes = std::get_if<Bytes>(&script.steps[i])) {
            rig.stream(*bytes);
            if (threaded) {
                EXPECT_TRUE(rig.waitForSeen(shownAfter[i])) << script.name << ", step " << i;
            }
        } else {
            std::get<1>(script.steps[i])(rig.session);
        }
        rig.session.catchUp();
        rig.queue.run();
        pointers.push_back(rig.session.pointerState());
        if (!threaded)
            shownAfter.push_back(rig.view.seen.size());
    }
    EXPECT_EQ(rig.injector.offTheTestsThread.load(), threaded && !rig.injector.calls.empty()) << script.name;
    return {rig.view.seen, rig.injector.calls.all(), rig.port.line.written, pointers};
}

void setMode(DriverSession& s, PointerMode mode)
{
    s.settings().pointer.mode = mode;
    s.settingsChanged();
    if (mode == PointerMode::Position)
        s.positionModeChosen();
}

// Commands and settings changes between the events of the stream give what
// they give on one thread.
TEST(StreamOnItsThread, GivesTheSingleThreadResult)
{
    const std::vector<Script> scripts = {
        {"frames and eyes", {FrameLeft, FrameRight, LeftEyeClosed, FrameLeft, LeftEyeOpen}},
        {"a frame split over two reads", {Bytes{0x10, 26, 0x20}, Bytes{25, 0x30, 25, 0x40, 25}, FrameRight}},
        {"the mode and the speed changed between frames",
         {FrameLeft,
          [](DriverSession& s) {
              s.settings().pointer.centreX = 0;
              setMode(s, PointerMode::Direction);
          },
          FrameRight,
          [](DriverSession& s) {
              s.settings().pointer.speed *= 3;
              s.settingsChanged();
          },
          FrameRight, [](DriverSession& s) { setMode(s, PointerMode::Position); }, FrameLeft}},
        {"a stop with a button held", {LeftEyeClosed, FrameLeft, [](DriverSession& s) { s.startStop(); }}},
        {"a setup between frames", {FrameLeft, [](DriverSession& s) { s.setup(); }}},
        {"a restart record amid frames", {Bytes{0x10, 26, 0x20, 25, 0x30, 25, 0x40, 25, 0xFF, 0xFF, 0x40, 25}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        std::vector<size_t> shownAfter;
        const Outcome single = runScript(script, false, shownAfter);
        EXPECT_FALSE(single.seen.empty());
        const Outcome threaded = runScript(script, true, shownAfter);
        EXPECT_EQ(threaded, single);
    }
}

class StreamThreadTest : public ::testing::Test {
protected:
    Rig rig{true};
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(rig.startAndComplete());
        rig.view.take();
        rig.port.line.written.clear();
        rig.port.line.calls.clear();
    }
};
TEST(StreamHandOver, TheBytesThePortHadReadComeFirst)
{
    Rig fresh(true);
    fresh.session.command([&] { fresh.session.startStop(); });
    fresh.deliverHere({0x0F, 0x13});
    // The acknowledgement and a frame in one event: the frame stays with the
    // port, which hands it over with the line.
    fresh.port.line.input.insert(fresh.port.line.input.end(), {0xF0});
    fresh.port.line.input.insert(fresh.port.line.input.end(), FrameLeft.begin(), FrameLeft.end());
    fresh.session.received(1 + static_cast<int>(FrameLeft.size()));
    fresh.line.send(FrameRight);
    ASSERT_TRUE(fresh.waitUntil([&] { return fresh.view.frames.size() == 2; }));
    EXPECT_EQ(fresh.view.frames[0].sensor2, 25) << "the frame the port held first";
    EXPECT_EQ(fresh.view.frames[1].sensor2, 26);
    EXPECT_EQ(fresh.line.lends, 1 + fresh.line.takeBacks) << "lent once, and taken back at each catching up";
}

TEST_F(StreamThreadTest, NothingAfterAStopReachesThePointerOrTheDevice)
{
    rig.line.send(FrameLeft);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.injector.calls.size() == 1; }));
    rig.session.command([this] { rig.session.startStop(); });
    const size_t injected = rig.injector.calls.size();
    rig.line.send(FrameRight); // after the stop: nobody reads the line
    rig.session.catchUp();
    rig.queue.run();
    EXPECT_EQ(rig.injector.calls.size(), injected);
    EXPECT_EQ(rig.port.line.written, Bytes{});
    EXPECT_FALSE(rig.session.running());
    EXPECT_EQ(rig.line.lends, rig.line.takeBacks) << "the line is the port's again";
}

TEST_F(StreamThreadTest, ARestartRecordsSetupRunsAfterItsEventAndBeforeTheNext)
{
    Bytes event = FrameLeft;
    event.insert(event.end(), Restart.begin(), Restart.end());
    event.insert(event.end(), {0x40, 25}); // the rest of the event: one more frame
    rig.line.send(event);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.view.frames.size() == 2; }));
    ASSERT_EQ(rig.queue.steps.size(), 1u) << "the restart waits for its turn";
    EXPECT_EQ(rig.port.line.written, Bytes{});
    rig.line.send(FrameRight); // the next event: the stream has left its thread, nobody reads it
    rig.session.catchUp();
    EXPECT_EQ(rig.view.frames.size(), 2u);
    rig.queue.run();
    EXPECT_EQ(rig.port.line.written, Bytes{0xFF}) << "the Setup's request";
    EXPECT_TRUE(rig.session.linkState().handshakeActive);
    EXPECT_EQ(rig.view.frames.size(), 2u);
}

TEST_F(StreamThreadTest, AStopBeforeTheRestartsTurnDropsIt)
{
    rig.line.send(Restart);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.queue.steps.empty(); })) << "decoded, its Setup queued";
    rig.session.command([this] { rig.session.startStop(); }); // the user's click comes first
    rig.queue.run();
    EXPECT_EQ(rig.port.line.written, Bytes{}) << "no Setup after the Stop";
    EXPECT_FALSE(rig.session.running());
    EXPECT_FALSE(rig.watchdog.active);
}

TEST_F(StreamThreadTest, AHundredBytesWaitingAreDiscardedAsOneEventAndTheButtonsLetGo)
{
    rig.line.send(LeftEyeClosed);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.injector.calls.size() == 1; }));
    rig.port.line.calls.clear();
    rig.line.send(Bytes(120, 0x10));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.injector.calls.size() == 2; }));
    EXPECT_EQ(rig.injector.calls.back(), (Call{MOUSEEVENTF_LEFTUP, 0, 0}));
    EXPECT_EQ(rig.port.line.calls, (std::vector<std::string>{"discard in+out"}));
    // The 20 bytes that were not read are the pipe's, not the port's; what
    // matters is that the stream reads on.
    rig.line.send(FrameLeft);
    EXPECT_TRUE(rig.waitUntil([&] { return !rig.view.frames.empty(); }));
    EXPECT_TRUE(rig.session.running());
}

TEST_F(StreamThreadTest, AFailedInjectionStopsTheLinkOnceAndClosesThePortOnTheOwningThread)
{
    rig.injector.failing = {MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE};
    rig.line.send(FrameLeft);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.queue.steps.empty(); }));
    EXPECT_FALSE(rig.session.running());
    EXPECT_EQ(rig.port.line.calls, (std::vector<std::string>{"close"}));
    rig.queue.run();
    const Seen seen = rig.view.take();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "error: mouse_event failed"), 1) << seen.size();
    rig.line.send(FrameRight);
    rig.session.catchUp();
    EXPECT_EQ(rig.view.frames.size(), 1u) << "nothing read after the stop";
}

TEST_F(StreamThreadTest, ALineThatHangsUpIsLeftToThePortsOwnReading)
{
    rig.line.hangUp();
    ASSERT_TRUE(rig.waitUntil([&] { return rig.line.takeBacks == rig.line.lends; }));
    const int lends = rig.line.lends;
    rig.session.catchUp();
    rig.session.catchUp();
    EXPECT_EQ(rig.line.lends, lends) << "not lent again until the port opens again";
    EXPECT_TRUE(rig.session.running()) << "the port's own reading raises the failure";
}

TEST_F(StreamThreadTest, TheEndStopsTheThreadForGood)
{
    rig.line.send(LeftEyeClosed);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.injector.calls.size() == 1; }));
    rig.session.end();
    EXPECT_EQ(rig.injector.calls.back(), (Call{MOUSEEVENTF_LEFTUP, 0, 0}));
    const int lends = rig.line.lends;
    rig.session.catchUp();
    EXPECT_EQ(rig.line.lends, lends);
}

// The thread pressed a button and woke the owning thread, which ends before
// the wake-up's turn comes: the press it then shows would put the released
// button back on the screen as held.
TEST_F(StreamThreadTest, AWakeUpThatComesAfterTheEndShowsNothing)
{
    rig.line.send(LeftEyeClosed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rig.wakeup.wakes == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(rig.wakeup.wakes, 0) << "the press is published";
    rig.session.end();
    const Seen atTheEnd = rig.view.take();
    rig.wakeup.show(); // the event loop's late turn
    EXPECT_EQ(rig.view.take(), Seen{}) << "shown at the end: " << ::testing::PrintToString(atTheEnd);
}

} // namespace
