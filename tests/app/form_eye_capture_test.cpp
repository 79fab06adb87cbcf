// Capture by the eyes on the offscreen platform: the press the driver injects
// from an eye record comes back to the capture button as a click (here the
// test delivers it, as the X server does), and the capture then waits for the
// head to hold still. Clicks by the mouse, a key or a screen reader capture at
// once (form_window_test.cpp).
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QElapsedTimer>
#include <QRadioButton>

#include <algorithm>
#include <functional>

#include "app/EyeCapture.h"
#include "platform/widgets/SpinEdit.h"
#include "platform/widgets/TabbedNotebook.h"
#include "tests/app/FormFixture.h"
#include "tests/app/FormProbe.h"

namespace {

// Sensor frames and the labels they give.
const Bytes OnTheButton = {0x10, 75, 0x20, 75, 0x30, 75, 0x40, 75};   // 32768, 32768
const Bytes InTheCorner = {0x10, 10, 0x20, 10, 0x33, 0xC0, 0x40, 20}; // 1966, 1311 (channel 3 at 960)
const Bytes FarAway = {0x10, 100, 0x20, 0, 0x30, 0, 0x40, 200};       // 43690, 21845

class FormEyeCapture : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        capture().bell = [this] { ++bells; };
        startAndComplete();
        peer.send(OnTheButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.XLabel->text() == "32768"; }, 5000));
    }

    TEyeCapture& capture() { return TForm1Probe::eyeCapture(form); }

    // An eye's blink on a button: the record's press is injected, and comes
    // back as a press on the button; the release likewise.
    void blinkOn(QPushButton* button)
    {
        const size_t downs = count(MOUSEEVENTF_LEFTDOWN), ups = count(MOUSEEVENTF_LEFTUP);
        peer.send({0x60, 0xFF});
        ASSERT_TRUE(QTest::qWaitFor([&] { return count(MOUSEEVENTF_LEFTDOWN) == downs + 1; }, 5000));
        QTest::mousePress(button, Qt::LeftButton);
        peer.send({0x60, 0x00});
        ASSERT_TRUE(QTest::qWaitFor([&] { return count(MOUSEEVENTF_LEFTUP) == ups + 1; }, 5000));
        QTest::mouseRelease(button, Qt::LeftButton);
    }
    size_t count(uint32_t flags) const
    {
        const std::vector<RecordingInjector::Call> calls = injector.calls.all();
        return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                                 [&](const RecordingInjector::Call& c) { return c.flags == flags; }));
    }

    // Frames of one head position, one every 20 ms, until the condition holds.
    bool headAt(const Bytes& frame, const std::function<bool()>& until, int timeoutMs = 10000)
    {
        QElapsedTimer sent;
        return QTest::qWaitFor(
            [&] {
                if (!sent.isValid() || sent.elapsed() >= 20) {
                    peer.send(frame);
                    sent.start();
                }
                return until();
            },
            timeoutMs);
    }

    int bells = 0;
};

TEST_F(FormEyeCapture, TheHeldPlaceIsCapturedNotTheButtons)
{
    struct Case {
        QPushButton* button;
        TSpinEdit* x;
        TSpinEdit* y;
        QString designed;
    };
    const std::vector<Case> cases = {
        {form.Button_TL, form.Spin_TLX, form.Spin_TLY, "Ustaw G&L"},
        {form.Button_BR, form.Spin_BRX, form.Spin_BRY, "Ustaw D&P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.designed.toStdString());
        c.x->setValue(111);
        c.y->setValue(222);
        bells = 0;
        blinkOn(c.button);
        EXPECT_EQ(c.button->text(), TEyeCapture::waitingCaption(15));
        EXPECT_EQ(c.x->text(), "111") << "nothing is captured at the click";
        EXPECT_EQ(QApplication::focusWidget(), c.button) << "a screen reader hears the focused button's caption";

        // The head turns to the corner and holds there.
        ASSERT_TRUE(headAt(InTheCorner, [&] { return c.button->text() == TEyeCapture::heldCaption(); }));
        EXPECT_EQ(c.x->text(), "1966");
        EXPECT_EQ(c.y->text(), "1311");
        EXPECT_EQ(bells, 1);
        // The caption comes back as designed, with its key.
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.button->text() == c.designed; }, 5000));
        EXPECT_FALSE(capture().waiting());
    }
    // The centre, on the mode page.
    form.RB_Mode2->setChecked(true);
    ASSERT_TRUE(form.TabbedNotebook1->setCurrentIndex(1));
    blinkOn(form.Button_Middle);
    ASSERT_TRUE(headAt(InTheCorner, [&] { return form.Spin_MX->text() == "1966"; }));
    EXPECT_EQ(form.Spin_MY->text(), "1311");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormEyeCapture, AHeadThatNeverHoldsStillCapturesNothingAndSaysSo)
{
    capture().rule.giveUpTicks = 15; // a second and a half
    form.Spin_TLX->setValue(111);
    form.Spin_TLY->setValue(222);
    blinkOn(form.Button_TL);
    ASSERT_EQ(form.Button_TL->text(), TEyeCapture::waitingCaption(2));
    // The head swings between two places, frame after frame.
    bool far = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            peer.send((far = !far) ? FarAway : InTheCorner);
            return form.Button_TL->text() == TEyeCapture::gaveUpCaption();
        },
        10000));
    EXPECT_EQ(form.Spin_TLX->text(), "111");
    EXPECT_EQ(form.Spin_TLY->text(), "222");
    EXPECT_EQ(bells, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Button_TL->text() == "Ustaw G&L"; }, 5000));
}

// Another press of the same button, by any means, Stop and the link's end
// end the wait, with nothing captured.
TEST_F(FormEyeCapture, AnotherPressStopOrTheLinksEndEndsTheWait)
{
    struct Case {
        const char* name;
        std::function<void()> end;
        bool stillRunning;
    };
    const std::vector<Case> cases = {
        {"the mouse on the same button", [&] { QTest::mouseClick(form.Button_TL, Qt::LeftButton); }, true},
        {"the eyes on the same button", [&] { blinkOn(form.Button_TL); }, true},
        {"Alt+L", [&] { QTest::keyClick(form.Button_TL, Qt::Key_L, Qt::AltModifier); }, true},
        {"a screen reader's press",
         [&] {
             QAccessible::queryAccessibleInterface(form.Button_TL)
                 ->actionInterface()
                 ->doAction(QAccessibleActionInterface::pressAction());
         },
         true},
        {"Stop", [&] { form.Button_Stop->click(); }, false},
        {"the line hanging up", [&] { peer.hangUp(); }, false},
    };
    peer.mapThroughLink();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!form.running()) {
            startAndComplete();
            peer.send(OnTheButton);
        }
        form.Spin_TLX->setValue(111);
        blinkOn(form.Button_TL);
        ASSERT_TRUE(capture().waiting());
        c.end();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !capture().waiting(); }, 5000));
        EXPECT_EQ(form.Button_TL->text(), "Ustaw G&L");
        EXPECT_EQ(form.running(), c.stillRunning);
        EXPECT_EQ(form.Spin_TLX->text(), "111");
        dialogs.boxes.clear();
    }
}

} // namespace
