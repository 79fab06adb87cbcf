/*
 * Brings a test to a known starting point: SetUp creates and shows the window, then checks for its
 * one port and one first-run message box. From there start() clicks the button and expects the
 * window's opening byte, and startAndComplete() plays the device's side until the handshake is no
 * longer active. Readings the window reports through onSensorFrame collect in `frames`, which a
 * test can poll while the event loop runs.
 */
#pragma once
// The main window over a real pseudo-terminal whose device end the test plays,
// with message boxes and pointer injection recorded.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <tuple>

#include "app/PositionLabel.h"
#include "app/Unit1.h"
#include "app/Unit1Parts.h"
#include "platform/desktop/Autostart.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/serial/TComPort.h"
#include "platform/tray/NotifyIcon.h"
#include "platform/tray/TrayHost.h"
#include "platform/widgets/WindowTimer.h"
#include "tests/support/FakeTrayHost.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingInjector.h"
#include "tests/support/RecordingShell.h"
#include "tests/support/RecordingUrlOpener.h"

using Bytes = std::vector<uint8_t>;

// Texts of the window, printed readably when a check fails.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

struct Frame {
    int32_t s1, s2, s3, s4;
    bool operator==(const Frame&) const = default;
};

class FormFixture : public ::testing::Test {
protected:
    // The members down to `link` stand before `form` because its constructor uses them;
    // destruction runs in reverse, so they outlive the window.
    PtyPeer peer;
    RecordingDialogs dialogs;
    RecordingInjector injector;
    XdgAutostart autostart{peer.folder().toStdString() + "/config"};
    RecordingShell shell;
    RecordingUrlOpener urls;
    FakeTrayHost trayHost;
    LinkParts link;
    TForm1 form{{dialogs, injector, autostart, peer.folder().toStdString() + "/nalvero.bin", peer.portMapPath(),
                 peer.folder().toStdString() + "/nalvero.cfg", shell, urls, trayHost, link}};
    std::vector<Frame> frames;

    void SetUp() override
    {
        form.onSensorFrame = [this](int32_t a, int32_t b, int32_t c, int32_t d) { frames.push_back({a, b, c, d}); };
        // A first run: no settings file yet, so it writes one and welcomes.
        form.FormCreate();
        form.ShowAndActivate();
        ASSERT_EQ(form.CB_Ports->count(), 1);
        ASSERT_EQ(form.CB_Ports->currentText(), "COM1");
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        // With the first-run box dropped, a test counts only the boxes that come after setup.
        dialogs.boxes.clear();
    }

    // What the control-state table says, as one comparable tuple.
    auto controls() const
    {
        // Expected tuples must keep this order: seven enabled flags, whether the timer runs, then
        // the button's text.
        return std::make_tuple(form.Button_Setup->isEnabled(), form.CB_Ports->isEnabled(),
                               form.TB_LoopDelay->isEnabled(), form.TB_EyeDelay->isEnabled(),
                               form.Button_TL->isEnabled(), form.Button_BR->isEnabled(),
                               form.Button_Middle->isEnabled(), form.Timer1->isActive(),
                               form.Button_Stop->text().toStdString());
    }

    void start()
    {
        form.Button_Stop->click();
        ASSERT_EQ(peer.expect(1), Bytes{0xFF});
    }

    void startAndComplete()
    {
        start();
        peer.send({0x0F, 0x13});
        ASSERT_EQ(peer.expect(3).size(), 3u);
        peer.send({0xF0});
        // qWaitFor keeps the event loop running between checks, so the window can handle the last
        // byte; the wait fails after five seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.linkState().handshakeActive; }, 5000));
    }
};
