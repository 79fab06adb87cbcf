// The program natively on Wayland, under a headless sway of the test's own:
// its window, visible but covered by another program's, comes to the front
// and takes the focus when the driver is started again, through the
// desktop's activation protocol.
#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QProcess>
#include <QTest>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "tests/support/Devsim.h"
#include "tests/support/EndProgram.h"
#include "tests/support/Files.h"
#include "tests/support/SessionBus.h"
#include "tests/support/StatusNotifierWatcher.h"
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
    void startDriver(QProcess& process, const Devsim& sim, const QString& token = {}, const std::string& bus = {})
    {
        const std::string exe = sim.folder().toStdString() + "/nalvero.bin";
        if (!fs::exists(exe))
            fs::copy_file(NALVERO_PROGRAM_PATH, exe);
        const std::string settings = sim.folder().toStdString() + "/nalvero.cfg";
        if (!fs::exists(settings))
            writeFile(settings, FirstRunSettingsFile);
        QProcessEnvironment env = driverEnv(sim, token);
        if (!bus.empty())
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus));
        process.setProcessEnvironment(env);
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
    static void stop(QProcess& process) { endProgram(process); }

    // Without a way to move the pointer (no uinput here) a message says so;
    // closed as a user closes it.
    void closeTheInjectionMessage()
    {
        if (::access("/dev/uinput", W_OK) == 0)
            return;
        ASSERT_TRUE(QTest::qWaitFor([&] { return sway->hasWindow("Nalvero"); }, kPatienceMs));
        sway->message({"[title=\"^Nalvero$\"] kill"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sway->hasWindow("Nalvero"); }, kPatienceMs));
    }
    void startOtherWindow()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        sway->toWayland(env);
        others[0].setProcessEnvironment(env);
        others[0].start(NALVERO_WAYLAND_CLIENT_PATH, {Other});
        ASSERT_TRUE(others[0].waitForStarted(5000));
    }
    void focusOtherWindow()
    {
        sway->message({"[title=\"^" + Other + "$\"] focus"});
        QString focused;
        ASSERT_TRUE(waitFocused([](const QString& t) { return t == Other; }, &focused))
            << "focused: " << focused.toStdString();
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
    // No tray on this desktop: the window stays up.
    closeTheInjectionMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sway->hasWindow("Nalvero driver", true); }, kPatienceMs));
    startOtherWindow(); // over it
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
        focusOtherWindow();
        QProcess second;
        startDriver(second, sim, c.token);
        ASSERT_TRUE(second.waitForFinished(kPatienceMs));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(waitFocused(isDriversWindow, &focused)) << "focused: " << focused.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);
    }
}

// A panel's left click on the tray icon (the StatusNotifierItem's Activate)
// while the window is up but covered: it comes to the front with the focus.
TEST_F(Wayland, ATrayClickBringsTheCoveredWindowToTheFrontAndFocusesIt)
{
    SessionBus bus;
    QDBusConnection host = bus.connect(QStringLiteral("nalvero-test-host"));
    ASSERT_TRUE(host.isConnected());
    Watcher watcher;
    ASSERT_TRUE(host.registerVirtualObject(WatcherPath, &watcher));
    ASSERT_TRUE(host.interface()->registerService(WatcherService).isValid());
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    startDriver(others[1], sim, {}, bus.address());
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watcher.items.isEmpty(); }, kPatienceMs)) << "the icon is in the tray";
    closeTheInjectionMessage();
    const QString item = watcher.items.back();
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    const QString service = slash < 0 ? item : item.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
    const auto leftClick = [&] {
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, ItemInterface, QStringLiteral("Activate"));
        m.setArguments({10, 10});
        return host.call(m, QDBus::BlockWithGui, 5000).type() == QDBusMessage::ReplyMessage;
    };

    // In the tray at first; a click brings the window up.
    ASSERT_TRUE(leftClick());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sway->hasWindow("Nalvero driver", true); }, kPatienceMs));
    startOtherWindow();
    QString focused;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "the first click on the covered window" : "and again");
        focusOtherWindow();
        ASSERT_TRUE(leftClick());
        EXPECT_TRUE(waitFocused(isDriversWindow, &focused)) << "focused: " << focused.toStdString();
    }
    stop(others[1]);
    host.unregisterObject(WatcherPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("nalvero-test-host"));
}

} // namespace
