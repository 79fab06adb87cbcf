// Capture by the eyes for real: the window on an Xvfb of the test's own, the
// pointer moved by the driver's XTest injection, the device played by devsim,
// whose head and blinks the test steers as a person without the use of their
// hands would. The eye's press goes out through XTest and comes back from the
// X server as a click on the capture button under the pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/EyeCapture.h"
#include "app/PositionLabel.h"
#include "app/Unit1.h"
#include "app/Unit1Parts.h"
#include "platform/desktop/Autostart.h"
#include "platform/input/xtest/XTestInjector.h"
#include "platform/widgets/SpinEdit.h"
#include "tests/app/FormProbe.h"
#include "tests/support/Devsim.h"
#include "tests/support/FakeTrayHost.h"
#include "tests/support/RecordingDialogs.h"
#include "tests/support/RecordingShell.h"
#include "tests/support/RecordingUrlOpener.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros would break headers included after.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int ScreenWidth = 1024, ScreenHeight = 768;
constexpr int kPatienceMs = 20000;
std::string display; // the test's own Xvfb

class EyeCaptureX11 : public ::testing::Test {
protected:
    Devsim sim{{"--commands", "--sensors", "250,250,250,250", "--no-blinks"}};
    RecordingDialogs dialogs;
    XTestInjector injector{display};
    XdgAutostart autostart{sim.folder().toStdString() + "/config"};
    RecordingShell shell;
    RecordingUrlOpener urls;
    FakeTrayHost trayHost{false}; // no tray: the window stays on the screen
    LinkParts link;
    std::unique_ptr<TForm1> form;
    Display* x = nullptr; // the test's own connection: the hand on the mouse and the keys
    int bells = 0;

    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        const std::string folder = sim.folder().toStdString();
        form = std::make_unique<TForm1>(TForm1::Services{dialogs, injector, autostart, folder + "/nalvero.bin",
                                                         sim.portMapPath().toStdString(), folder + "/nalvero.cfg",
                                                         shell, urls, trayHost, link});
        form->FormCreate(); // a first run: the window comes up with its welcome
        form->ShowAndActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        TForm1Probe::eyeCapture(*form).bell = [this] { ++bells; };
        form->Button_Stop->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Button_TL->isEnabled(); }, kPatienceMs));
        x = XOpenDisplay(display.c_str());
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override
    {
        form.reset();
        if (x != nullptr)
            XCloseDisplay(x);
    }

    // The head turned so that the pointer goes to this pixel.
    void headTo(QPoint pixel)
    {
        const long vx = std::lround(pixel.x() * 65535.0 / (ScreenWidth - 1));
        const long vy = std::lround(pixel.y() * 65535.0 / (ScreenHeight - 1));
        sim.command("head " + std::to_string(vx) + " " + std::to_string(vy));
    }
    QRect onScreen(QWidget* w) const { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }
    // The head on a button, and the pointer resting there.
    bool pointAt(QPushButton* button)
    {
        headTo(onScreen(button).center());
        return QTest::qWaitFor([&] { return onScreen(button).adjusted(8, 6, -8, -6).contains(QCursor::pos()); },
                               kPatienceMs);
    }
    bool blink()
    {
        const size_t before = sim.countLines("eye 60 00");
        sim.command("blink left");
        return sim.waitForLines("eye 60 00", before + 1, kPatienceMs);
    }
    QString labels() const { return form->XLabel->text() + " " + form->YLabel->text(); }
    static QString fields(TSpinEdit* x, TSpinEdit* y) { return x->text() + " " + y->text(); }
};

TEST_F(EyeCaptureX11, TheFieldsGetTheHeldPlaceNotTheButtons)
{
    ASSERT_TRUE(pointAt(form->Button_TL));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->XLabel->text() != "(N/A)"; }, kPatienceMs));
    const QString onTheButton = labels();
    ASSERT_TRUE(blink());
    ASSERT_TRUE(QTest::qWaitFor([&] { return TForm1Probe::eyeCapture(*form).waiting(); }, kPatienceMs));
    EXPECT_TRUE(form->Button_TL->text().startsWith("Trzymaj: "));
    EXPECT_EQ(fields(form->Spin_TLX, form->Spin_TLY), "0 0") << "nothing taken at the click";

    // The head to where the top-left corner is to be, and held there.
    headTo({40, 30});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Button_TL->text() == TEyeCapture::heldCaption(); }, kPatienceMs));
    EXPECT_EQ(fields(form->Spin_TLX, form->Spin_TLY), labels()) << "the place held";
    EXPECT_NE(fields(form->Spin_TLX, form->Spin_TLY), onTheButton);
    EXPECT_LT(form->Spin_TLX->Value(), 4000);
    EXPECT_LT(form->Spin_TLY->Value(), 4000);
    EXPECT_EQ(bells, 1);
    EXPECT_TRUE(dialogs.boxes.size() <= 1) << "the welcome at most";
}

TEST_F(EyeCaptureX11, AHeadThatNeverHoldsStillCapturesNothingAndSaysSo)
{
    TForm1Probe::eyeCapture(*form).rule.giveUpTicks = 20; // two seconds
    ASSERT_TRUE(pointAt(form->Button_BR));
    ASSERT_TRUE(blink());
    ASSERT_TRUE(QTest::qWaitFor([&] { return TForm1Probe::eyeCapture(*form).waiting(); }, kPatienceMs));
    // The head sways from one side to the other and back, on and on.
    bool left = false;
    QElapsedTimer swayed;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!swayed.isValid() || swayed.elapsed() >= 60) {
                headTo((left = !left) ? QPoint(100, 300) : QPoint(900, 500));
                swayed.start();
            }
            return form->Button_BR->text() == TEyeCapture::gaveUpCaption();
        },
        kPatienceMs));
    EXPECT_EQ(fields(form->Spin_BRX, form->Spin_BRY), "65535 65535");
    EXPECT_EQ(bells, 0);
}

TEST_F(EyeCaptureX11, AMouseClickAndAltLCaptureAtOnce)
{
    ASSERT_TRUE(pointAt(form->Button_TL));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->XLabel->text() != "(N/A)"; }, kPatienceMs));
    // The mouse, which the driver did not press: the place of the head now.
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Spin_TLX->text() != "0"; }, kPatienceMs));
    EXPECT_FALSE(TForm1Probe::eyeCapture(*form).waiting());
    EXPECT_EQ(form->Button_TL->text(), "Ustaw G&L");
    const QString captured = fields(form->Spin_TLX, form->Spin_TLY);

    // Alt+L from the keyboard, with the head elsewhere.
    headTo({700, 600});
    ASSERT_TRUE(QTest::qWaitFor([&] { return labels() != captured; }, kPatienceMs));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const KeyCode alt = XKeysymToKeycode(x, XK_Alt_L), l = XKeysymToKeycode(x, XK_l);
    XTestFakeKeyEvent(x, alt, True, CurrentTime);
    XTestFakeKeyEvent(x, l, True, CurrentTime);
    XTestFakeKeyEvent(x, l, False, CurrentTime);
    XTestFakeKeyEvent(x, alt, False, CurrentTime);
    XSync(x, False);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fields(form->Spin_TLX, form->Spin_TLY) != captured; }, kPatienceMs));
    EXPECT_FALSE(TForm1Probe::eyeCapture(*form).waiting());
    EXPECT_EQ(form->Button_TL->text(), "Ustaw G&L");
    EXPECT_EQ(bells, 0);
}

} // namespace

// A display of the test's own for Qt, on the xcb platform, and no session bus.
int main(int argc, char** argv)
{
    // Under the sanitizers: libxkbcommon, which Qt's xcb platform loads, hands
    // strndup buffers without a terminating zero, which the strict string
    // checks take for an overflow. The options hold from the start only.
    if (const char* asan = std::getenv("ASAN_OPTIONS");
        asan != nullptr && std::strstr(asan, "strict_string_checks=1")) {
        std::string options = asan;
        options.replace(options.find("strict_string_checks=1"), 22, "strict_string_checks=0");
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    const XvfbServer server(ScreenWidth, ScreenHeight);
    display = server.display();
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
