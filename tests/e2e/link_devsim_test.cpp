// The main window's device link against the device simulator on a real
// pseudo-terminal, as a user meets it: press Start, watch it run, press Stop.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "app/Unit1.h"
#include "app/Unit1Parts.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/serial/TComPort.h"
#include "platform/tray/NotifyIcon.h"
#include "platform/tray/TrayHost.h"
#include "platform/widgets/WindowTimer.h"
#include "tests/support/Devsim.h"
#include "tests/support/EventLoopMarker.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingInjector.h"

namespace {

struct Driver {
    RecordingDialogs dialogs;
    RecordingInjector injector;
    XdgAutostart autostart;
    DesktopUrlOpener urls;
    SystemTrayHost trayHost;
    LinkParts link;
    TForm1 form;
    int frames = 0;
    explicit Driver(const Devsim& sim)
        : autostart(sim.folder().toStdString() + "/config"),
          form({dialogs, injector, autostart, sim.folder().toStdString() + "/nalvero.bin",
                sim.portMapPath().toStdString(), sim.folder().toStdString() + "/nalvero.cfg", systemNotificationArea(),
                urls, trayHost, link})
    {
        form.onSensorFrame = [this](int32_t, int32_t, int32_t, int32_t) { ++frames; };
        form.FormCreate(); // a first run: it welcomes, and the user presses Start
        dialogs.boxes.clear();
    }
    bool streaming() const { return form.running() && !form.linkState().handshakeActive; }
    bool waitStreaming(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return streaming(); }, timeoutMs);
    }
};

TEST(LinkWithDevsim, StartHandshakeStreamAndStop)
{
    Devsim sim({"--sensors", "100,200,300,1000", "--version", "0x21"});
    ASSERT_TRUE(sim.started());
    Driver d(sim);
    d.form.TB_LoopDelay->setValue(10);
    d.form.TB_EyeDelay->setValue(125);

    d.form.Button_Stop->click();
    ASSERT_TRUE(d.waitStreaming());
    ASSERT_TRUE(sim.waitForLines("params"));
    EXPECT_TRUE(sim.hasLine("params 2a 7d")) << "loop byte 52 - 10, eye byte 125";
    EXPECT_EQ(d.form.Label_FWVERSION->text(), "2.1");

    ASSERT_TRUE(QTest::qWaitFor([&] { return d.frames >= 5; }, 10000));
    EXPECT_EQ(d.form.linkState().sensor1, 100);
    EXPECT_EQ(d.form.linkState().sensor2, 200);
    EXPECT_EQ(d.form.linkState().sensor3, 300);
    EXPECT_EQ(d.form.linkState().sensor4, 1000);

    d.form.Button_Stop->click();
    EXPECT_EQ(d.form.Button_Stop->text(), "&Start");
    ASSERT_TRUE(sim.waitForLines("host-closed"));
    EXPECT_TRUE(d.dialogs.boxes.empty());

    // Start again: the simulator answers the new handshake.
    d.form.Button_Stop->click();
    ASSERT_TRUE(d.waitStreaming());
    EXPECT_GE(sim.countLines("params"), 2u);
}

TEST(LinkWithDevsim, ReplyAndVersionInTwoWritesGiveTheSameLoopByte)
{
    Devsim sim({"--split-handshake"});
    ASSERT_TRUE(sim.started());
    Driver d(sim);
    d.form.TB_LoopDelay->setValue(10);
    d.form.Button_Stop->click();
    ASSERT_TRUE(d.waitStreaming());
    EXPECT_TRUE(sim.hasLine("params 2a 7d"));
}

TEST(LinkWithDevsim, RestartRequestLeadsToANewHandshake)
{
    Devsim sim({"--restart-after", "10"});
    ASSERT_TRUE(sim.started());
    Driver d(sim);
    d.form.Button_Stop->click();
    ASSERT_TRUE(sim.waitForLines("restart-sent"));
    ASSERT_TRUE(sim.waitForLines("ack", 2));
    ASSERT_TRUE(d.waitStreaming());
    const int before = d.frames;
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.frames > before + 5; }, 10000)) << "the stream flows again";
    EXPECT_TRUE(d.dialogs.boxes.empty());
}

TEST(LinkWithDevsim, SilentDeviceIsStoppedByTheWatchdog)
{
    Devsim sim({"--silent"});
    ASSERT_TRUE(sim.started());
    Driver d(sim);
    QElapsedTimer clock;
    d.form.Button_Stop->click();
    clock.start();
    ASSERT_TRUE(sim.waitForLines("request"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.dialogs.boxes.empty(); }, 10000));
    EXPECT_GE(clock.elapsed(), 1900) << "not before the watchdog's 2000 ms";
    EXPECT_EQ(d.dialogs.boxes,
              std::vector<std::string>{"message: Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie."});
    EXPECT_EQ(d.form.Button_Stop->text(), "&Start");
    EXPECT_FALSE(d.form.ComPort1->Connected());
}

TEST(LinkWithDevsim, FloodIsDiscardedAndTheStreamGoesOn)
{
    // Sent once the stream runs: a flood that came with the acknowledgement
    // would be discarded with it, and the watchdog would stop the link.
    Devsim sim({"--commands"});
    ASSERT_TRUE(sim.started());
    Driver d(sim);
    d.form.Button_Stop->click();
    ASSERT_TRUE(d.waitStreaming());
    sim.command("flood 150");
    ASSERT_TRUE(sim.waitForLines("flood-sent"));
    const int before = d.frames;
    const size_t injectedBefore = d.injector.calls.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.frames > before + 5; }, 10000))
        << "frames shown " << before << " -> " << d.frames << ", moves " << injectedBefore << " -> "
        << d.injector.calls.size() << ", running " << d.form.running() << ", boxes "
        << ::testing::PrintToString(d.dialogs.boxes);
    EXPECT_TRUE(d.streaming());
    EXPECT_TRUE(d.dialogs.boxes.empty());
}

TEST(LinkWithDevsim, PeerHangingUpMidStreamStopsTheLinkWithOneErrorBox)
{
    Devsim sim({"--hangup-after", "20"});
    ASSERT_TRUE(sim.started());
    Driver d(sim);
    d.form.Button_Stop->click();
    ASSERT_TRUE(sim.waitForLines("hangup"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.dialogs.boxes.empty(); }, 10000));
    // Turns of the event loop, not time: a line that keeps reporting its
    // hang-up reports it again at each turn.
    ASSERT_TRUE(passMarkers(50));
    ASSERT_EQ(d.dialogs.boxes.size(), 1u) << d.dialogs.boxes.back();
    EXPECT_EQ(d.dialogs.boxes[0].rfind("error: ReadFile function failed (win error code: ", 0), 0u);
    EXPECT_EQ(d.form.Button_Stop->text(), "&Start");
    EXPECT_TRUE(d.form.CB_Ports->isEnabled());
    EXPECT_FALSE(d.form.Timer1->isActive());
}

// Commands and settings given while the stream runs at the full line rate
// take effect between two received-bytes events: whatever the stream is doing
// when the user acts, the result is the one of the user acting alone.

TEST(StreamAndCommands, AStopWhileFramesArriveLetsNothingReachThePointerOrTheDeviceAfterIt)
{
    Devsim sim({"--sensors", "100,200,300,1000"});
    ASSERT_TRUE(sim.started());
    Driver d(sim);
    d.form.TB_LoopDelay->setValue(51); // loop byte 1: the line is full
    d.form.Button_Stop->click();
    ASSERT_TRUE(d.waitStreaming());
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.frames >= 20; }, 10000));

    d.form.Button_Stop->click();
    const size_t injected = d.injector.calls.size();
    const int frames = d.frames;
    const size_t requests = sim.countLines("request");
    EXPECT_EQ(d.form.Button_Stop->text(), "&Start");
    EXPECT_FALSE(d.form.ComPort1->Connected());

    // The device saw the line go, and what was on its way then was delivered.
    ASSERT_TRUE(sim.waitForLines("host-closed"));
    ASSERT_TRUE(passMarkers());
    EXPECT_EQ(d.injector.calls.size(), injected) << "no move after Stop";
    EXPECT_EQ(d.frames, frames) << "no frame shown after Stop";
    EXPECT_EQ(sim.countLines("request"), requests) << "nothing sent after Stop";
    EXPECT_TRUE(d.dialogs.boxes.empty());
}

TEST(StreamAndCommands, DelaysMovedMidStreamGoOutWithTheNextSetupOnly)
{
    Devsim sim({"--sensors", "100,200,300,1000"});
    ASSERT_TRUE(sim.started());
    Driver d(sim);
    d.form.TB_LoopDelay->setValue(51);
    d.form.TB_EyeDelay->setValue(125);
    d.form.Button_Stop->click();
    ASSERT_TRUE(d.waitStreaming());
    ASSERT_TRUE(sim.waitForLines("params"));
    EXPECT_TRUE(sim.hasLine("params 01 7d"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.frames >= 10; }, 10000));

    // Moved while frames arrive: nothing goes to the device, the stream goes on.
    d.form.TB_LoopDelay->setValue(10);
    d.form.TB_EyeDelay->setValue(40);
    const int frames = d.frames;
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.frames >= frames + 10; }, 10000));
    EXPECT_EQ(sim.countLines("params"), 1u);
    EXPECT_EQ(sim.countLines("request"), 1u);

    d.form.Button_Setup->click();
    ASSERT_TRUE(sim.waitForLines("params", 2));
    EXPECT_TRUE(sim.hasLine("params 2a 28")) << "loop byte 52 - 10, eye byte 40";
    ASSERT_TRUE(d.waitStreaming());
    EXPECT_TRUE(d.dialogs.boxes.empty());
}

} // namespace
