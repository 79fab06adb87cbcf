// The window on the desktops people have: every way out lets go of the
// buttons the eyes hold, a missing notification area keeps the window up, one
// failing injection shows one box, and a device that went away is started
// again when its path comes back.
#include <QAction>
#include <QCheckBox>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "app/TrayIcon.h"
#include "platform/desktop/OpenUrl.h"
#include "platform/serial/PortWatcher.h"
#include "tests/app/FormFixture.h"
#include "tests/app/FormProbe.h"
#include "tests/support/EventLoopMarker.h"

namespace {

using Call = RecordingInjector::Call;

const std::vector<Call> kBothReleased = {{MOUSEEVENTF_LEFTDOWN, 0, 0},
                                         {MOUSEEVENTF_RIGHTDOWN, 0, 0},
                                         {MOUSEEVENTF_LEFTUP, 0, 0},
                                         {MOUSEEVENTF_RIGHTUP, 0, 0}};

// ---- Ways out ---------------------------------------------------------------

// A window of its own for each case, streaming from the test's device end.
template <typename Injector = RecordingInjector>
struct Desk {
    PtyPeer peer;
    RecordingDialogs dialogs;
    Injector injector;
    RecordingShell shell;
    DesktopUrlOpener urls;
    FakeTrayHost trayHost;
    LinkParts link;
    XdgAutostart autostart{peer.folder().toStdString() + "/config"};
    std::unique_ptr<TForm1> form = std::make_unique<TForm1>(
        TForm1::Services{dialogs, injector, autostart, peer.folder().toStdString() + "/nalvero.bin", peer.portMapPath(),
                         peer.folder().toStdString() + "/nalvero.cfg", shell, urls, trayHost, link});

    // A first run, then Start, the handshake, and the eyes' bytes.
    void stream(const Bytes& eyes)
    {
        form->FormCreate();
        TForm1Probe::makeWindow(*form); // it stays in the tray
        dialogs.boxes.clear();
        form->Button_Stop->click();
        ASSERT_EQ(peer.expect(1), Bytes{0xFF});
        peer.send({0x0F, 0x13});
        ASSERT_EQ(peer.expect(3).size(), 3u);
        peer.send({0xF0});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->linkState().handshakeActive; }, 5000));
        peer.send(eyes);
        ASSERT_TRUE(QTest::qWaitFor([&] { return injector.calls.size() == eyes.size() / 2; }, 5000));
    }
};

TEST(FormWaysOut, EveryWayOutLetsGoOfTheHeldButtonsLeftFirst)
{
    struct Way {
        const char* name;
        std::function<void(std::unique_ptr<TForm1>&)> take;
        bool ends; // the event loop is to end, or not to start
    };
    const Way ways[] = {
        {"close box", [](std::unique_ptr<TForm1>& f) { f->close(); }, true},
        {"Zakończ",
         [](std::unique_ptr<TForm1>& f) {
             f->Terminate1->trigger(); // its handler runs once the menu has closed
             (void)QTest::qWaitFor([&] { return f->ended(); }, 5000);
         },
         true},
        {"the window's destruction", [](std::unique_ptr<TForm1>& f) { f.reset(); }, false},
        {"the session ending", [](std::unique_ptr<TForm1>& f) { f->SessionEnding(); }, false},
        {"the end of the event loop", [](std::unique_ptr<TForm1>& f) { f->FormClose(); }, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Desk desk;
        ASSERT_NO_FATAL_FAILURE(desk.stream({0x60, 0xFF, 0x50, 0xFF}));
        way.take(desk.form);
        EXPECT_EQ(desk.injector.calls, kBothReleased);
        if (desk.form) {
            EXPECT_FALSE(desk.form->RB_Left->isChecked());
            EXPECT_FALSE(desk.form->RB_Right->isChecked());
            EXPECT_EQ(desk.form->ended(), way.ends);
        }
        if (way.ends) {
            EXPECT_FALSE(desk.peer.driverHoldsPort()) << "the port is closed";
        }
        EXPECT_TRUE(desk.dialogs.boxes.empty());
    }
}

// An injector that fails from the chosen call on, as a lost X connection does.
struct FailingInjector : RecordingInjector {
    std::atomic<size_t> failFrom{SIZE_MAX}; // set while the stream's thread injects
    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override
    {
        RecordingInjector::mouse_event(flags, dx, dy);
        if (calls.size() > failFrom)
            throw std::runtime_error("XTestFakeMotionEvent failed");
    }
};

TEST(FormWaysOut, AFailingInjectionShowsOneBoxNotTwo)
{
    Desk<FailingInjector> desk;
    ASSERT_NO_FATAL_FAILURE(desk.stream({0x60, 0xFF}));
    desk.injector.failFrom = 1; // the move fails, and so does the release that follows it
    desk.peer.send({0x10, 0x40, 0x20, 0x40, 0x30, 0x40, 0x40, 0x40});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desk.dialogs.boxes.empty(); }, 5000));
    ASSERT_TRUE(passMarkers()); // a second box would come from the same turn of the event loop, or queued behind it
    EXPECT_EQ(desk.dialogs.boxes, std::vector<std::string>{"error: XTestFakeMotionEvent failed."});
    EXPECT_FALSE(desk.form->running());
    EXPECT_EQ(desk.injector.calls.back(), (Call{MOUSEEVENTF_LEFTUP, 0, 0})) << "the release was still tried";
}

// ---- No notification area -----------------------------------------------------

TEST(FormDesktopTray, WithoutANotificationAreaTheWindowStaysReachable)
{
    PtyPeer peer;
    RecordingDialogs dialogs;
    RecordingInjector injector;
    RecordingShell shell;
    DesktopUrlOpener urls;
    FakeTrayHost trayHost(false);
    LinkParts link;
    XdgAutostart autostart(peer.folder().toStdString() + "/config");
    const std::string folder = peer.folder().toStdString();
    TForm1 form({dialogs, injector, autostart, folder + "/nalvero.bin", peer.portMapPath(), folder + "/nalvero.cfg",
                 shell, urls, trayHost, link});
    form.FormCreate();
    form.ShowAndActivate();
    dialogs.boxes.clear(); // the first run's welcome
    EXPECT_TRUE(form.isVisible()) << "start-up's first activation does not hide it into nothing";
    EXPECT_EQ(form.windowType(), Qt::Window) << "a normal window, with a taskbar entry";
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint) << "it can be put out of the way";
    form.Button_OK->click();
    EXPECT_TRUE(form.isVisible()) << "nor does OK";

    trayHost.set(true);
    EXPECT_TRUE(form.isVisible()) << "an area that appears changes nothing at once";
    form.Button_OK->click();
    EXPECT_FALSE(form.isVisible()) << "the next OK hides";
    EXPECT_EQ(form.windowType(), Qt::Tool) << "the window of the design again";
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);

    trayHost.set(false);
    EXPECT_TRUE(form.isVisible()) << "the area went, and the window comes back";
    EXPECT_EQ(form.windowType(), Qt::Window);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// ---- The device comes back ------------------------------------------------------

// Puts `link` in place pointing at `target` in one step, as devsim does.
void pointLink(const std::string& link, const std::string& target)
{
    const std::string temp = link + ".new";
    ::unlink(temp.c_str());
    ASSERT_EQ(::symlink(target.c_str(), temp.c_str()), 0);
    ASSERT_EQ(::rename(temp.c_str(), link.c_str()), 0);
}

class FormDeviceReturn : public FormFixture {
protected:
    std::string link = peer.folder().toStdString() + "/device";
    std::unique_ptr<PtyPeer> device; // the device end, once it came back

    void SetUp() override
    {
        FormFixture::SetUp();
        pointLink(link, peer.slavePath());
        peer.writePortMap("COM1=" + link + "\n");
        startAndComplete();
        peer.send({0x60, 0xFF});
        ASSERT_TRUE(QTest::qWaitFor([&] { return injector.calls.size() == 1; }, 5000));
    }

    // The adapter pulled: its path goes, then the line.
    void pull()
    {
        ASSERT_EQ(::unlink(link.c_str()), 0);
        peer.hangUp();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.running(); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.boxes.size() == 1; }, 5000));
        dialogs.boxes.clear();
    }

    void plugIn()
    {
        device = std::make_unique<PtyPeer>();
        pointLink(link, device->slavePath());
    }

    // The user (or a port change) takes over while the device is away.
    void expectNoRestartAfter(const std::function<void()>& act)
    {
        ASSERT_NO_FATAL_FAILURE(pull());
        act();
        dialogs.boxes.clear(); // a start tried on a device that is not there says so
        ASSERT_NO_FATAL_FAILURE(plugIn());
        ASSERT_TRUE(passMarkers()); // the path's return has been read
        EXPECT_TRUE(device->takeAll().empty()) << "not started behind the user's back";
        EXPECT_FALSE(form.running());
    }
};

TEST_F(FormDeviceReturn, ItIsStartedAgainOnceWhenItsPathComesBack)
{
    ASSERT_NO_FATAL_FAILURE(pull());
    EXPECT_EQ(injector.calls, (std::vector<Call>{{MOUSEEVENTF_LEFTDOWN, 0, 0}, {MOUSEEVENTF_LEFTUP, 0, 0}}))
        << "no button stays down while the device is away";
    ASSERT_NO_FATAL_FAILURE(plugIn());
    EXPECT_EQ(device->expect(1), Bytes{0xFF}) << "the start command ran by itself";
    EXPECT_TRUE(form.running());
    device->send({0x0F, 0x13});
    EXPECT_EQ(device->expect(3).size(), 3u);
    device->send({0xF0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.linkState().handshakeActive; }, 5000));
    ASSERT_TRUE(passMarkers()); // a second start would send another request
    EXPECT_TRUE(device->takeAll().empty()) << "once";
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FormDeviceReturn, ARestartThatFailsAtOnceWaitsForTheNextAppearance)
{
    ASSERT_NO_FATAL_FAILURE(pull());
    // Back, but it cannot be opened (as a node whose group udev has not set yet).
    pointLink(link, peer.folder().toStdString());
    ASSERT_TRUE(passMarkers()); // the path's return has been read, and the start tried
    EXPECT_FALSE(form.running());
    EXPECT_TRUE(dialogs.boxes.empty()) << "no box for an attempt the user did not ask for";

    // Back for real, and gone again at once: no new attempt on the same path.
    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_EQ(device->expect(1), Bytes{0xFF});
    device->hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.running(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.boxes.size() == 1; }, 5000));
    ASSERT_TRUE(passMarkers());
    EXPECT_FALSE(form.running()) << "no loop";

    ASSERT_NO_FATAL_FAILURE(plugIn());
    EXPECT_EQ(device->expect(1), Bytes{0xFF}) << "the next appearance starts it";
}

TEST_F(FormDeviceReturn, TheUsersStartStopEndsTheWatching)
{
    expectNoRestartAfter([&] { form.Button_Stop->click(); });
}

TEST_F(FormDeviceReturn, APortChangeEndsTheWatching)
{
    expectNoRestartAfter([&] {
        form.CB_Ports->addItem("COM2");
        form.CB_Ports->setCurrentIndex(1);
    });
}

TEST(MayComeBack, APseudoTerminalByItsOwnNameCannot)
{
    EXPECT_FALSE(mayComeBack("/dev/pts/3")) << "its number goes to the next program";
    EXPECT_FALSE(mayComeBack(""));
    EXPECT_TRUE(mayComeBack("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"));
    EXPECT_TRUE(mayComeBack("/home/user/nalvero/device")) << "a link its owner points at a new one";
}

} // namespace
