// The program's own tray icon, for real: the program started with its
// settings file goes to the tray of an Xvfb of the test's own, served by the
// trayer tray host; the test clicks the icon and works its menu through XTest.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRect>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include "tests/support/Devsim.h"
#include "tests/support/EndProgram.h"
#include "tests/support/Files.h"
#include "tests/support/TrayDesktop.h"
#include "tests/support/X11Popups.h"
#include "tests/support/X11Program.h"

#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;

class ProgramTray : public ::testing::Test, protected TrayDesktop {
protected:
    // Two frames only: the driver then leaves the pointer alone for the clicks.
    Devsim sim{{"--sensors", "300,300,300,300", "--frames", "2"}};
    std::string folder = sim.folder().toStdString();
    QProcess program;

    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        const std::string exe = folder + "/nalvero.bin";
        fs::copy_file(NALVERO_PROGRAM_PATH, exe);
        writeFile(folder + "/nalvero.cfg", FirstRunSettingsFile);
        program.setProcessEnvironment(driverEnvironment(xvfb->display(), folder));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QString::fromStdString(exe), {});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(sim.waitForLines("ack", 1, 15000)) << "started from its settings file";
    }
    void TearDown() override { endProgram(program); }

    bool windowShown()
    {
        QProcess search;
        search.setProcessEnvironment(x11ProgramEnvironment(xvfb->display()));
        search.start("xdotool", {"search", "--onlyvisible", "--name", "^Nalvero driver"});
        search.waitForFinished(5000);
        return !search.readAllStandardOutput().trimmed().isEmpty();
    }
    bool waitWindow(bool shown)
    {
        return QTest::qWaitFor([&] { return windowShown() == shown; }, 15000);
    }
    Point icon()
    {
        const std::optional<Point> at = waitForIcon();
        EXPECT_TRUE(at.has_value()) << "no icon in the tray";
        return at.value_or(Point{0, 0});
    }
    void key(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(x, symbol);
        XTestFakeKeyEvent(x, code, True, CurrentTime);
        XTestFakeKeyEvent(x, code, False, CurrentTime);
        XSync(x, False);
    }
    std::vector<QRect> popups() { return viewablePopups(x); }

    // Right-clicks the icon and waits for its menu.
    std::optional<QRect> openMenu()
    {
        const std::vector<QRect> before = popups();
        std::optional<QRect> menu;
        if (!clickIcon(3))
            return menu;
        (void)QTest::qWaitFor(
            [&] {
                for (const QRect& r : popups())
                    if (std::find(before.begin(), before.end(), r) == before.end())
                        menu = r;
                return menu.has_value();
            },
            15000);
        return menu;
    }

    // Opens the menu and picks its n-th item (from 1, separators not counted)
    // by the keyboard, which the open menu holds.
    void pick(int item)
    {
        ASSERT_TRUE(openMenu().has_value()) << "a right click opens the menu";
        for (int i = 0; i < item; ++i)
            key(XK_Down);
        key(XK_Return);
    }
};

TEST_F(ProgramTray, IconShowsTheWindowAndItsMenuEndsTheProgram)
{
    EXPECT_FALSE(windowShown()) << "the program runs from the tray";
    ASSERT_TRUE(clickIcon(1)) << "no icon in the tray";
    ASSERT_TRUE(waitWindow(true)) << "a left click shows the window";

    // Back to the tray with OK, then "Opcje" from the menu.
    ASSERT_EQ(QProcess::execute("sh", {"-c", QString("DISPLAY=%1 xdotool search --onlyvisible --name '^Nalvero driver' "
                                                     "windowfocus --sync key alt+o")
                                                 .arg(QString::fromStdString(xvfb->display()))}),
              0);
    ASSERT_TRUE(waitWindow(false));
    ASSERT_NO_FATAL_FAILURE(pick(1));
    ASSERT_TRUE(waitWindow(true)) << "\"Opcje\" shows the window";

    // With the window up, the way a user ends it: the menu, then a click on
    // its last item.
    const std::optional<QRect> menu = openMenu();
    ASSERT_TRUE(menu.has_value()) << "a right click opens the menu";
    click({menu->center().x(), menu->bottom() - 10}, 1);
    ASSERT_TRUE(program.waitForFinished(15000)) << "\"Zakończ\" ends the program";
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !embeddedIcon().has_value(); })) << "and the icon leaves";
    EXPECT_TRUE(sim.waitForLines("host-closed")) << "the port is closed";
}

TEST_F(ProgramTray, IconComesBackWhenTheTrayHostRestarts)
{
    icon();
    trayHost.reset();
    ASSERT_TRUE(waitUntil([&] { return !embeddedIcon().has_value(); }));
    startTrayHost();
    ASSERT_TRUE(clickIcon(1)) << "no icon in the tray";
    EXPECT_TRUE(waitWindow(true)) << "the icon is back and works";
}

} // namespace
