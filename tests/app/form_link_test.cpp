// The main window's link commands over a real pseudo-terminal, the device's end
// played by the test: what the window shows of the link. The link's behaviour
// itself is the session's (tests/driver).
#include "tests/app/FormFixture.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <chrono>

namespace {

using FormLink = FormFixture;

TEST_F(FormLink, ControlStatesThroughStartAcknowledgementAndStop)
{
    EXPECT_EQ(form.Timer1->interval(), 2000);
    EXPECT_EQ(form.Label_FWVERSION->text(), "(N/A)");
    // The eight flags and the caption are compared in one go, so a control left in the wrong state
    // fails the test even when the button's text is right.
    EXPECT_EQ(controls(), std::make_tuple(false, true, true, true, false, false, false, false, std::string("&Start")));

    // Values that make the reply below easy to trace: the loop delay goes out as 52 - 10 = 42
    // (0x2A), the eye delay unchanged as 125 (0x7D).
    form.TB_LoopDelay->setValue(10);
    form.TB_EyeDelay->setValue(125);
    start();
    EXPECT_TRUE(form.linkState().handshakeActive);
    EXPECT_EQ(controls(), std::make_tuple(false, false, false, false, false, false, false, true, std::string("&Stop")));

    // The byte after 0x0F carries the version as two hex digits, 0x13 giving "1.3"; the form
    // answers with the two delays, and the handshake ends later, on 0xF0.
    peer.send({0x0F, 0x13});
    EXPECT_EQ(peer.expect(3), (Bytes{0x00, 0x2A, 0x7D}));
    EXPECT_EQ(form.Label_FWVERSION->text(), "1.3");

    peer.send({0xF0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.linkState().handshakeActive; }, 5000));
    EXPECT_EQ(controls(), std::make_tuple(true, false, true, true, true, true, true, false, std::string("&Stop")));

    form.Button_Stop->click();
    EXPECT_EQ(controls(), std::make_tuple(false, true, true, true, false, false, false, false, std::string("&Start")));
    EXPECT_FALSE(form.ComPort1->Connected());
    EXPECT_EQ(form.Label_FWVERSION->text(), "1.3") << "the last version stays shown";
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormLink, WatchdogStopsTheLinkAndSaysTheDeviceDoesNotAnswer)
{
    start();
    // Calling the handler directly spares the test two real seconds of waiting.
    form.Timer1Timer(); // what the 2000 ms timer runs
    EXPECT_EQ(controls(), std::make_tuple(false, true, true, true, false, false, false, false, std::string("&Start")));
    EXPECT_EQ(dialogs.boxes,
              std::vector<std::string>{"message: Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie."});
}

TEST_F(FormLink, WatchdogFiresTwoSecondsAfterSetupAndNeverEarlier)
{
    using namespace std::chrono_literals;
    // A clock moved by hand. The timer's clock function refers to this local, so the real clock
    // has to be put back before the body ends.
    std::chrono::nanoseconds now = 10s;
    form.Timer1->setClock([&now] { return now; });
    // The timer's wake-ups as Qt would deliver them, at whatever time.
    const auto wake = [this] {
        QTimerEvent e(form.Timer1->timerId());
        // sendEvent returns after the handler has run, so the effect of a wake-up can be checked
        // on the next line.
        QCoreApplication::sendEvent(form.Timer1, &e);
    };
    start(); // Setup, and the count begins
    // One millisecond short of the 2000 ms interval: a wake-up that comes too early must leave the
    // link running.
    now += 1999ms;
    wake();
    EXPECT_TRUE(form.running());
    EXPECT_TRUE(form.linkState().handshakeActive);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_TRUE(dialogs.boxes.empty()) << "a device that answers now is still in time";

    now += 1ms;
    wake();
    EXPECT_EQ(controls(), std::make_tuple(false, true, true, true, false, false, false, false, std::string("&Start")));
    EXPECT_EQ(dialogs.boxes,
              std::vector<std::string>{"message: Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie."});
    form.Timer1->setClock(TTimer::monotonicNow);
}

TEST_F(FormLink, PeerHangingUpMidStreamStopsTheLinkOnceWithOneErrorBox)
{
    peer.mapThroughLink();
    startAndComplete();
    peer.send({0x40, 0x01});
    // A received frame proves that the link is streaming before the device's end goes away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.empty(); }, 5000));
    peer.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.boxes.empty(); }, 5000));
    // A flood of line errors would show more boxes: they come as queued calls,
    // so one posted now runs after every one of them.
    bool marker = false;
    QTimer::singleShot(0, &form, [&marker] { marker = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker; }, 5000));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // rfind from position 0 tests for a prefix; the error number that follows is left open.
    EXPECT_EQ(dialogs.boxes[0].rfind("error: ReadFile function failed (win error code: ", 0), 0u) << dialogs.boxes[0];
    EXPECT_EQ(controls(), std::make_tuple(false, true, true, true, false, false, false, false, std::string("&Start")));
    EXPECT_FALSE(form.ComPort1->Connected());
}

TEST_F(FormLink, StartOnAPortThatCannotBeOpenedKeepsStart)
{
    // COM1 now names a path that does not exist, so opening it fails with error 2, ENOENT.
    peer.writePortMap("COM1=" + peer.folder().toStdString() + "/no-such-device\n");
    form.Button_Stop->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].rfind("error: Unable to open com port (win error code: 2)", 0), 0u) << dialogs.boxes[0];
    EXPECT_EQ(form.Button_Stop->text(), "&Start");
    EXPECT_FALSE(form.Timer1->isActive());
}

} // namespace
