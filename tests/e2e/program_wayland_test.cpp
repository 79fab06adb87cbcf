// The program natively on Wayland, under a headless sway of the test's own:
// its window, visible but covered by another program's, comes to the front
// and takes the focus when the driver is started again, through the
// desktop's activation protocol.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "tests/support/Devsim.h"
#include "tests/support/Files.h"
#include "tests/support/SwayServer.h"
#include "tests/support/X11Program.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPatienceMs = 20000;
const QString Other = QStringLiteral("Other window");

bool isDriversWindow(const QString& title)
{
    return title.startsWith(QLatin1String("Nalvero driver"));
}

class Wayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString why = SwayServer::missing();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        sway = std::make_unique<SwayServer>();
        ASSERT_TRUE(sway->started()) << "sway did not come up";
    }

    // The driver's environment: its program folder beside devsim's port
    // map, Qt on the test's sway.
    QProcessEnvironment driverEnv(const Devsim& sim, const QString& token = {})
    {
        QProcessEnvironment env = driverEnvironment("", sim.folder().toStdString());
        sway->toWayland(env);
        if (!token.isNull())
            env.insert("XDG_ACTIVATION_TOKEN", token);
        return env;
    }
    void startDriver(QProcess& process, const Devsim& sim, const QString& token = {})
    {
        const std::string exe = sim.folder().toStdString() + "/nalvero.bin";
        if (!fs::exists(exe))
            fs::copy_file(NALVERO_PROGRAM_PATH, exe);
        const std::string settings = sim.folder().toStdString() + "/nalvero.cfg";
        if (!fs::exists(settings))
            writeFile(settings, FirstRunSettingsFile);
        process.setProcessEnvironment(driverEnv(sim, token));
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QString::fromStdString(exe), {});
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    bool waitFocused(const std::function<bool(const QString&)>& wanted, QString* last = nullptr)
    {
        QString title;
        const bool reached = QTest::qWaitFor(
            [&] {
                title = sway->focusedTitle();
                return wanted(title);
            },
            kPatienceMs);
        if (last != nullptr)
            *last = title;
        return reached;
    }
    static void stop(QProcess& process)
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill(); // our own child, by its pid
            process.waitForFinished(5000);
        }
    }

    void TearDown() override
    {
        for (QProcess& process : others)
            stop(process);
    }

    QProcess others[2]; // the test's own programs on the desktop, stopped at the end
    std::unique_ptr<SwayServer> sway;
};

// The launcher's part: a token the desktop hands out for the app.
QString launcherToken(const SwayServer& sway)
{
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    sway.toWayland(env);
    client.setProcessEnvironment(env);
    client.start(NALVERO_WAYLAND_CLIENT_PATH, {"--token", "nalvero"});
    client.waitForFinished(10000);
    return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
}

TEST_F(Wayland, ASecondStartBringsTheCoveredWindowToTheFrontAndFocusesIt)
{
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    QProcess& first = others[1];
    startDriver(first, sim);
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    // No tray on this desktop: the window stays up. Without a way to move the
    // pointer (no uinput here) a message says so; closed as a user closes it.
    if (::access("/dev/uinput", W_OK) != 0) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return sway->hasWindow("Nalvero"); }, kPatienceMs));
        sway->message({"[title=\"^Nalvero$\"] kill"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sway->hasWindow("Nalvero"); }, kPatienceMs));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return sway->hasWindow("Nalvero driver", true); }, kPatienceMs));

    // Another program's window over it, in the same tabbed place.
    QProcess& other = others[0];
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        sway->toWayland(env);
        other.setProcessEnvironment(env);
        other.start(NALVERO_WAYLAND_CLIENT_PATH, {Other});
        ASSERT_TRUE(other.waitForStarted(5000));
    }
    const QString token = launcherToken(*sway);
    ASSERT_FALSE(token.isEmpty()) << "the desktop gives out tokens";

    struct Case {
        const char* name;
        QString token; // XDG_ACTIVATION_TOKEN of the second start; null: none
    };
    const Case cases[] = {
        {"started by a launcher, with its token", token},
        {"started with no token: it asks for one", QString()},
        {"a token with a space in it: ignored", QStringLiteral("two words")},
        {"a token far too long: ignored", QString(300, QLatin1Char('a'))},
    };
    QString focused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sway->message({"[title=\"^" + Other + "$\"] focus"});
        ASSERT_TRUE(waitFocused([](const QString& t) { return t == Other; }, &focused))
            << "focused: " << focused.toStdString();
        QProcess second;
        startDriver(second, sim, c.token);
        ASSERT_TRUE(second.waitForFinished(kPatienceMs));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(waitFocused(isDriversWindow, &focused)) << "focused: " << focused.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
    }
}

} // namespace
