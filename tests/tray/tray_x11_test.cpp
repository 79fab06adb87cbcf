// The real icon: on an Xvfb of the test's own with the trayer tray host, a
// small program that owns a tray icon with the menu "Opcje"/"Zakończ" is
// clicked through XTest. The program says on stdout what it saw.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TrayDesktop.h"
#include "tests/support/X11Program.h"

#include <X11/keysym.h>

namespace {

// GoogleTest builds a new fixture for each test, so each has its own probe process and its own
// record of lines. A test notes lines.size() before it acts and compares only what was read after
// that.
class X11Tray : public ::testing::Test, protected TrayDesktop {
protected:
    void SetUp() override { startProbe(); }

    void startProbe()
    {
        // A test may start a second probe. Lines of the first must not stay, or menuItem() could
        // find a menu position that belongs to the old process.
        lines.clear();
        const QProcessEnvironment env = x11ProgramEnvironment(xvfb->display());
        probe.setProcessEnvironment(env);
        probe.setProcessChannelMode(QProcess::SeparateChannels);
        // Library warnings on standard error stay out of the lines that the tests compare exactly.
        probe.setStandardErrorFile(QProcess::nullDevice());
        probe.start(QString::fromUtf8(NALVERO_TRAY_PROBE_PATH), {});
        ASSERT_TRUE(probe.waitForStarted(20000));
        // The probe prints "ready" after AddToTray() but before its event loop runs, so the icon
        // need not be in the tray yet.
        ASSERT_TRUE(waitForLine("ready"));
    }

    void TearDown() override
    {
        // A test may have ended the probe itself; then there is nothing to kill.
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished(20000);
        }
    }

    Point waitForIcon()
    {
        const std::optional<Point> at = TrayDesktop::waitForIcon();
        EXPECT_TRUE(at.has_value()) << "no icon in the tray";
        return at.value_or(Point{0, 0});
    }

    // Reads the program's lines up to the one wanted; every line read is kept.
    bool waitForLine(const std::string& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            // Reading stops at the wanted line. Later lines wait in the QProcess for the next
            // call, so linesSince() ends exactly with the line waited for, and a second wait for
            // the same word needs a second such line.
            while (probe.canReadLine()) {
                const std::string line = probe.readLine().trimmed().toStdString();
                lines.push_back(line);
                // The added space keeps the match to whole words: "menu Zakończ" matches "menu
                // Zakończ 10 20 80 24", but "up" would not match "upper".
                if (line == wanted || line.rfind(wanted + " ", 0) == 0)
                    return true;
            }
            // An ended probe can still have whole lines buffered; those are read before giving up.
            if (probe.state() == QProcess::NotRunning && !probe.canReadLine())
                return false;
            // This call takes in the probe's output without an event loop. The short slices let
            // the deadline and the probe's state be looked at again.
            probe.waitForReadyRead(100);
        }
        return false;
    }

    // From the line "menu <caption> <x> <y> <w> <h>", the item's centre.
    Point menuItem(const std::string& caption)
    {
        for (const std::string& line : lines) {
            std::istringstream in(line);
            std::string word, name;
            int ix, iy, w, h;
            // Extraction splits at white space, so a caption must be one word. "menu Opcje 100 200
            // 80 24" gives the point (140, 212).
            if (in >> word >> name >> ix >> iy >> w >> h && word == "menu" && name == caption)
                return {ix + w / 2, iy + h / 2};
        }
        ADD_FAILURE() << "no menu item " << caption;
        return {0, 0};
    }

    std::vector<std::string> linesSince(size_t from) const
    {
        return {lines.begin() + static_cast<long>(from), lines.end()};
    }

    void openMenu()
    {
        const size_t from = lines.size();
        ASSERT_TRUE(clickIcon(3)) << "no icon in the tray";
        // "Zakończ" is the last item the probe reports, so "Opcje" is already in lines when this
        // returns.
        ASSERT_TRUE(waitForLine("menu Zakończ"));
        for (const std::string& line : linesSince(from))
            EXPECT_NE(line, "click") << "a right press with a menu raises no click";
    }

    QProcess probe;
    std::vector<std::string> lines;
};

TEST_F(X11Tray, LeftClickOnTheIconShowsTheWindow)
{
    const size_t from = lines.size();
    ASSERT_TRUE(clickIcon(1)) << "no icon in the tray";
    ASSERT_TRUE(waitForLine("up"));
    // "shown" precedes "up" because the click handler shows the window during the press.
    EXPECT_EQ(linesSince(from), (std::vector<std::string>{"click", "shown", "up"}));
}

TEST_F(X11Tray, DoubleClickArrivesAsPressReleaseDoubleClickRelease)
{
    const size_t from = lines.size();
    ASSERT_TRUE(clickIcon(1, 2)) << "no icon in the tray";
    ASSERT_TRUE(waitForLine("dblclick"));
    // The first "up" was read on the way to "dblclick", so this one is the second release.
    ASSERT_TRUE(waitForLine("up"));
    EXPECT_EQ(linesSince(from), (std::vector<std::string>{"click", "shown", "up", "dblclick", "up"}));
}

// However soon a press follows the last one of its button, it counts: the
// probe's double-click time is long, so each second press here comes within it.
TEST_F(X11Tray, RightPressAfterTheMenuClosedOpensItAgain)
{
    ASSERT_NO_FATAL_FAILURE(openMenu());
    const KeyCode escape = XKeysymToKeycode(x, XK_Escape);
    XTestFakeKeyEvent(x, escape, True, CurrentTime);
    XTestFakeKeyEvent(x, escape, False, CurrentTime);
    // Without this the key events could sit in Xlib's buffer while the test waits for their
    // effect.
    XSync(x, False);
    ASSERT_TRUE(waitForLine("closed"));
    ASSERT_NO_FATAL_FAILURE(openMenu());
}

TEST_F(X11Tray, MiddleDoubleClickIsTwoPresses)
{
    const size_t from = lines.size();
    ASSERT_TRUE(clickIcon(2, 2)) << "no icon in the tray";
    ASSERT_TRUE(waitForLine("up"));
    ASSERT_TRUE(waitForLine("up"));
    const std::vector<std::string> seen = linesSince(from);
    // How many "shown" lines come depends on whether the window has hidden again before the second
    // press, so only the clicks are counted.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "click"), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "dblclick"), 0);
}

TEST_F(X11Tray, MenuItemOpcjeShowsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(openMenu());
    click(menuItem("Opcje"), 1);
    EXPECT_TRUE(waitForLine("shown"));
}

TEST_F(X11Tray, MenuItemZakonczEndsTheProgramAndTheIconLeaves)
{
    ASSERT_NO_FATAL_FAILURE(openMenu());
    click(menuItem("Zakończ"), 1);
    EXPECT_TRUE(waitForLine("bye"));
    // "bye" is printed before main() returns, while the icon still exists; only the end of the
    // process settles that it is gone.
    ASSERT_TRUE(probe.waitForFinished(20000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_FALSE(embeddedIcon().has_value());
}

TEST_F(X11Tray, IconAppearsWhenTheTrayHostStartsAfterTheProgram)
{
    // The icon must have been there once, or the wait for its absence below could pass before it
    // arrived.
    waitForIcon();
    trayHost.reset();
    probe.kill();
    ASSERT_TRUE(probe.waitForFinished(20000));
    ASSERT_TRUE(waitUntil([&] { return !embeddedIcon().has_value(); }));
    // SetUp() started a probe with the host already running, so the order is built anew: no host,
    // a new probe, then the host.
    ASSERT_NO_FATAL_FAILURE(startProbe());
    startTrayHost();

    const size_t from = lines.size();
    ASSERT_TRUE(clickIcon(1)) << "no icon in the tray";
    ASSERT_TRUE(waitForLine("up"));
    EXPECT_EQ(linesSince(from), (std::vector<std::string>{"click", "shown", "up"}));
}

TEST_F(X11Tray, IconComesBackWhenTheTrayHostRestarts)
{
    waitForIcon();
    trayHost.reset();
    // Unless the old icon is seen to go, the click below could land on it and not on the one that
    // came back.
    ASSERT_TRUE(waitUntil([&] { return !embeddedIcon().has_value(); })) << "the icon outlived its tray host";
    startTrayHost();

    const size_t from = lines.size();
    ASSERT_TRUE(clickIcon(1)) << "no icon in the tray";
    ASSERT_TRUE(waitForLine("up"));
    EXPECT_EQ(linesSince(from), (std::vector<std::string>{"click", "shown", "up"}));
    ASSERT_NO_FATAL_FAILURE(openMenu());
    click(menuItem("Opcje"), 1);
    EXPECT_TRUE(waitForLine("shown"));
}

} // namespace
