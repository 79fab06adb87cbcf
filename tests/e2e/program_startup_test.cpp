// The program itself, started from a program folder of the test's own (a copy
// of the executable beside its own port map and settings file), on an Xvfb
// that the test starts with a tray host, with the device simulator on the line.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <filesystem>

#include "tests/support/Devsim.h"
#include "tests/support/EndProgram.h"
#include "tests/support/Files.h"
#include "tests/support/TrayDesktop.h"
#include "tests/support/X11Program.h"

namespace {

namespace fs = std::filesystem;

class Program : public ::testing::Test, protected TrayDesktop {
protected:
    Devsim sim{{"--sensors", "300,300,300,300"}};
    std::string folder = sim.folder().toStdString();
    std::string exe = folder + "/nalvero.bin";
    std::string settings = folder + "/nalvero.cfg";
    std::string entry = folder + "/config/autostart/Nalvero.desktop";
    QProcess program;

    void SetUp() override
    {
        ASSERT_TRUE(sim.started());
        fs::copy_file(NALVERO_PROGRAM_PATH, exe); // a copy, so that its own path is this folder's
    }
    void TearDown() override { endProgram(program); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = driverEnvironment(xvfb->display(), folder);
        env.remove("QT_SCALE_FACTOR");
        if (!scale.isEmpty())
            env.insert("QT_SCALE_FACTOR", scale);
        return env;
    }
    QString scale; // QT_SCALE_FACTOR for the program, when set

    void launch()
    {
        program.setProgram(QString::fromStdString(exe));
        program.setProcessEnvironment(environment());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start();
        ASSERT_TRUE(program.waitForStarted(5000));
    }

    // Visible top-level windows whose name matches, as the X server has them.
    QStringList windows(const QString& name)
    {
        QProcess search;
        search.setProcessEnvironment(environment());
        search.start("xdotool", {"search", "--onlyvisible", "--name", name});
        search.waitForFinished(5000);
        return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    bool waitForWindow(const QString& name, int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return !windows(name).isEmpty(); }, timeoutMs);
    }
    // Answers a message box the way a user does: focus it, press Enter.
    void answer(const QString& window)
    {
        QProcess key;
        key.setProcessEnvironment(environment());
        key.start("xdotool", {"windowfocus", "--sync", window, "key", "Return"});
        key.waitForFinished(5000);
    }
};

const QString MessageBox = QStringLiteral("^Nalvero$");
const QString MainWindow = QStringLiteral("^Nalvero driver");

TEST_F(Program, FirstRunWritesTheDefaultsThenWelcomesAndShowsItsWindow)
{
    launch();
    ASSERT_TRUE(waitForWindow(MessageBox));
    EXPECT_EQ(readFile(settings), FirstRunSettingsFile) << "written before the welcome";
    answer(windows(MessageBox).front());
    ASSERT_TRUE(waitForWindow(MainWindow)) << "the window stays up after the first run";
    EXPECT_FALSE(sim.hasLine("request")) << "the device is not started";
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Program, WithASettingsFileItGoesToTheTrayAndStartsTheDevice)
{
    writeFile(settings, FirstRunSettingsFile);
    fs::create_directories(folder + "/config/autostart");
    writeFile(entry, "[Desktop Entry]\nType=Application\nName=Nalvero\nExec=\"/old/place/nalvero.bin\"\n");
    launch();
    ASSERT_TRUE(sim.waitForLines("ack", 1, 15000)) << "the handshake ran";
    ASSERT_TRUE(sim.waitForLines("params 1a 7d"));
    EXPECT_TRUE(windows(MainWindow).isEmpty()) << "no window stays on screen";
    EXPECT_TRUE(windows(MessageBox).isEmpty());
    EXPECT_NE(readFile(entry).find("Exec=\"" + exe + "\""), std::string::npos) << "the entry now starts this copy";
}

// Started scaled, the driver writes the scale into the entry it rewrites, so
// the next login starts it at the same size.
TEST_F(Program, StartedWithAScaleFactorItsAutostartEntryKeepsIt)
{
    writeFile(settings, FirstRunSettingsFile);
    fs::create_directories(folder + "/config/autostart");
    writeFile(entry, "[Desktop Entry]\nType=Application\nName=Nalvero\nExec=\"" + exe + "\"\n");
    scale = "2";
    launch();
    ASSERT_TRUE(sim.waitForLines("ack", 1, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(entry).find("QT_SCALE_FACTOR") != std::string::npos; }, 15000));
    EXPECT_NE(readFile(entry).find("\nExec=env QT_SCALE_FACTOR=2 \"" + exe + "\"\n"), std::string::npos)
        << readFile(entry);
}

TEST_F(Program, WithoutSerialPortsItSaysSoAndWritesNothing)
{
    writeFile(sim.portMapPath().toStdString(), "# no serial ports here\n");
    launch();
    ASSERT_TRUE(waitForWindow(MessageBox));
    answer(windows(MessageBox).front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows(MessageBox).isEmpty(); }, 10000));
    EXPECT_TRUE(windows(MainWindow).isEmpty());
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_EQ(program.state(), QProcess::Running);
}

} // namespace
