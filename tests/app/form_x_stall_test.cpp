// The main window injecting through XTest into an X server of the test's own
// that stops reading (paused with SIGSTOP, as a stalled desktop): the driver
// keeps following the device, and a button the device lets go of meanwhile is
// let go of once the server runs again.
#include "tests/app/FormFixture.h"
#include "tests/app/FormProbe.h"

#include <QCheckBox>

#include "platform/input/xtest/XTestInjector.h"
#include "tests/support/XvfbServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

// After gtest and Qt: Xlib's macros would clash with them.
#include <X11/Xlib.h>

namespace {

constexpr int kPatienceMs = 20000;

// Lets the server run again should the driver never get there on its own, so
// that a failing test ends instead of hanging with it.
class ThawGuard {
public:
    explicit ThawGuard(pid_t server) : server_(server)
    {
        ::kill(server_, SIGSTOP);
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!cv_.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [this] { return done_; }))
                thawedByGuard = true;
            ::kill(server_, SIGCONT);
        });
    }
    ~ThawGuard() { thaw(); }
    ThawGuard(const ThawGuard&) = delete;
    ThawGuard& operator=(const ThawGuard&) = delete;

    void thaw()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    std::atomic<bool> thawedByGuard{false};

private:
    pid_t server_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

unsigned buttonMask(Display* display)
{
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask);
}

// With the event loop running: what waits for the server goes out from there.
bool waitMask(Display* display, unsigned expected)
{
    return QTest::qWaitFor([&] { return buttonMask(display) == expected; }, kPatienceMs);
}

class FormOnStalledX : public ::testing::Test {
protected:
    XvfbServer xvfb{1024, 768};
    Display* watcher = XOpenDisplay(xvfb.display().c_str());
    PtyPeer peer;
    RecordingDialogs dialogs;
    std::unique_ptr<XTestInjector> injection = std::make_unique<XTestInjector>(xvfb.display());
    XdgAutostart autostart{peer.folder().toStdString() + "/config"};
    RecordingShell shell;
    RecordingUrlOpener urls;
    FakeTrayHost trayHost;
    LinkParts link;
    std::unique_ptr<TForm1> window = std::make_unique<TForm1>(
        TForm1::Services{dialogs, *injection, autostart, peer.folder().toStdString() + "/nalvero.bin",
                         peer.portMapPath(), peer.folder().toStdString() + "/nalvero.cfg", shell, urls, trayHost,
                         link});
    TForm1& form = *window;
    size_t frames = 0;

    // The program's end: the window goes, then the injector.
    void end()
    {
        window->FormClose();
        window.reset();
        injection.reset();
    }

    // Far more moves than the socket to a server that reads nothing holds;
    // each piece is taken in before the next is sent, as at the line's pace.
    void fillTheServersSocket(const ThawGuard& paused)
    {
        for (int piece = 0; piece < 600 && !paused.thawedByGuard; ++piece) {
            Bytes bytes;
            for (int f = 0; f < 12; ++f) {
                const uint8_t x = static_cast<uint8_t>((piece * 12 + f) % 200);
                bytes.insert(bytes.end(), {0x10, x, 0x20, 25, 0x30, 25, 0x40, 25});
            }
            const size_t before = frames;
            peer.send(bytes);
            // Caught up at once: frames are shown at most 20 times a second.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    TForm1Probe::catchUp(form);
                    return frames == before + 12;
                },
                kPatienceMs));
        }
    }

    void SetUp() override
    {
        ASSERT_NE(watcher, nullptr);
        form.onSensorFrame = [this](int32_t, int32_t, int32_t, int32_t) { ++frames; };
        form.FormCreate();
        form.ShowAndActivate();
        dialogs.boxes.clear();
        form.Button_Stop->click();
        ASSERT_EQ(peer.expect(1), Bytes{0xFF});
        peer.send({0x0F, 0x13});
        ASSERT_EQ(peer.expect(3).size(), 3u);
        peer.send({0xF0});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.linkState().handshakeActive; }, 5000));
    }
    void TearDown() override
    {
        if (watcher != nullptr)
            XCloseDisplay(watcher);
    }
};

TEST_F(FormOnStalledX, AReleaseDuringAPauseIsFollowedAndReachesTheServer)
{
    peer.send({0x60, 0xFF});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.RB_Left->isChecked(); }, 5000));
    ASSERT_TRUE(waitMask(watcher, Button1Mask)) << "the left eye holds the left button";

    {
        ThawGuard paused(xvfb.pid());
        fillTheServersSocket(paused);
        peer.send({0x60, 0x00});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.RB_Left->isChecked(); }, kPatienceMs));
        EXPECT_FALSE(paused.thawedByGuard) << "the driver waited for the paused X server";
        EXPECT_TRUE(form.running());
    }
    EXPECT_TRUE(waitMask(watcher, 0)) << "the release reached the server once it ran again";

    // And what comes after it goes straight through again.
    peer.send({0x50, 0xFF});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.RB_Right->isChecked(); }, 5000));
    EXPECT_TRUE(waitMask(watcher, Button3Mask));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The program ends while the server reads nothing, and it runs again a
// moment later: the release of the orderly end still reaches it.
TEST_F(FormOnStalledX, TheEndWhileTheServerIsPausedStillLetsGoOfTheButton)
{
    peer.send({0x60, 0xFF});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.RB_Left->isChecked(); }, 5000));
    ASSERT_TRUE(waitMask(watcher, Button1Mask));
    {
        ThawGuard paused(xvfb.pid());
        fillTheServersSocket(paused);
        ASSERT_FALSE(paused.thawedByGuard);
        // The server comes back while the end waits for it.
        std::thread later([pid = xvfb.pid()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(pid, SIGCONT);
        });
        end();
        later.join();
    }
    EXPECT_TRUE(waitMask(watcher, 0)) << "the release went out once the server ran again";
}

} // namespace
