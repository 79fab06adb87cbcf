#pragma once
// The driver session with every part played by the test: an in-memory port, a
// recording injector and view, a watchdog and an "after this event" queue run
// by hand, so "nothing else followed" is an empty record, never a wait.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/DriverSession.h"
#include "tests/support/MemoryPort.h"
#include "tests/support/RecordingInjector.h"

using Bytes = std::vector<uint8_t>;

// The in-memory line; its device node is a name only, never opened.
class TestPort : public DriverPort {
public:
    MemoryPort line;
    std::string port = "COM1";
    std::string node;
    std::string map;

    void Open() override { line.Open(); }
    void Close() override { line.Close(); }
    bool Connected() const override { return line.Connected(); }
    int Read(void* buffer, int n) override { return line.Read(buffer, n); }
    int Write(const void* buffer, int n) override { return line.Write(buffer, n); }
    void Discard(bool input, bool output) override { line.Discard(input, output); }
    std::string Port() const override { return port; }
    void setPort(const std::string& name) override { port = name.empty() ? "COM1" : name; }
    std::string deviceNode() const override { return line.open ? node : std::string(); }
    NodeIdentity deviceIdentity() const override { return {}; }
    std::string portMapPath() const override { return map; }
    std::string mappedDevice() const override { return node; }
};

// Waits for nothing: records what the session asks for.
class ManualReturn : public DeviceReturn {
public:
    std::string watched;
    bool comesBack = true;
    bool failWatch = false;
    void watch(const std::string& path, const NodeIdentity& /*failed*/) override
    {
        if (failWatch)
            throw std::runtime_error("inotify_init1 failed");
        watched = path;
    }
    void stop() override { watched.clear(); }
    std::string path() const override { return watched; }
    bool watching() const { return !watched.empty(); }
    bool mayComeBack(const std::string& /*path*/) const override { return comesBack; }
    NodeIdentity nodeIdentity(const std::string& /*path*/) const override { return {}; }
};

class ManualWatchdog : public Watchdog {
public:
    bool active = false;
    int starts = 0;
    void start() override
    {
        active = true;
        ++starts;
    }
    void stop() override { active = false; }
};

class ManualQueue : public AfterEvent {
public:
    std::deque<std::function<void()>> steps;
    void post(std::function<void()> step) override { steps.push_back(std::move(step)); }
    // The event loop's turn: everything posted, and what that posts, in order.
    void run()
    {
        while (!steps.empty()) {
            auto step = std::move(steps.front());
            steps.pop_front();
            step();
        }
    }
};

// What the window would be told, one line each.
class RecordingView : public SessionView {
public:
    std::vector<std::string> seen;
    std::vector<SensorReadings> frames;

    void showRunState(bool running) override { seen.push_back(running ? "run &Stop" : "run &Start"); }
    void showStopped() override { seen.push_back("stopped"); }
    void showSetupRunning() override { seen.push_back("setup"); }
    void showHandshakeComplete() override { seen.push_back("complete"); }
    void showVersion(const std::string& v) override { seen.push_back("version " + v); }
    void showIndicators(const IndicatorChange& c) override
    {
        std::string line = "indicators";
        if (c.leftEye)
            line += *c.leftEye ? " L+" : " L-";
        if (c.rightEye)
            line += *c.rightEye ? " R+" : " R-";
        seen.push_back(line);
    }
    void showHeadPosition(const HeadLabels& l, const SensorReadings& r) override
    {
        seen.push_back("head " + std::to_string(l.x) + " " + std::to_string(l.y));
        frames.push_back(r);
    }
    void eyePressInjected() override { seen.push_back("press"); }
    void showError(const std::string& m) override { seen.push_back("error: " + m); }
    void showMessage(const std::string& m) override { seen.push_back("message: " + m); }
    void bringUp() override { seen.push_back("up"); }

    std::vector<std::string> take() { return std::exchange(seen, {}); }
};

// An injector whose calls with the given flags fail, after being recorded.
class FailingInjector : public RecordingInjector {
public:
    std::set<uint32_t> failing;
    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override
    {
        RecordingInjector::mouse_event(flags, dx, dy);
        if (failing.count(flags))
            throw std::runtime_error("mouse_event failed");
    }
};

class SessionFixture : public ::testing::Test {
protected:
    TestPort port;
    FailingInjector injector;
    ManualWatchdog watchdog;
    ManualQueue queue;
    ManualReturn watcher;
    RecordingView view;
    DriverSession session{{port, injector, watchdog, queue, watcher, view}};

    void SetUp() override
    {
        port.node = "/dev/serial/by-id/usb-nalvero";
        port.map = "nalvero.ports";
        // A first run's start-up: the device is not started.
        session.showNotRunning();
        view.take();
    }

    // One received-bytes event: the bytes arrive, their count is delivered.
    void deliver(const Bytes& bytes)
    {
        port.line.input.insert(port.line.input.end(), bytes.begin(), bytes.end());
        session.received(static_cast<int>(port.line.input.size()));
    }
    Bytes written() { return std::exchange(port.line.written, {}); }
    std::vector<std::string> portCalls() { return std::exchange(port.line.calls, {}); }

    void start()
    {
        session.command([this] { session.startStop(); });
        ASSERT_EQ(written(), Bytes{0xFF});
    }
    void startAndComplete()
    {
        start();
        deliver({0x0F, 0x13});
        ASSERT_EQ(written().size(), 3u);
        deliver({0xF0});
        ASSERT_FALSE(session.linkState().handshakeActive);
        view.take();
        portCalls();
    }
    // Nothing was left to follow: no step queued, nothing shown, nothing injected.
    void expectNothingElse()
    {
        EXPECT_TRUE(queue.steps.empty());
        EXPECT_EQ(view.seen, std::vector<std::string>{});
        EXPECT_TRUE(injector.calls.empty());
        EXPECT_TRUE(written().empty());
    }
};
