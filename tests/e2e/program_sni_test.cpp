// The program's tray icon under a StatusNotifierItem host, the kind of tray
// that XFCE's and LXQt's panels, waybar, KDE Plasma and GNOME's AppIndicator
// extension are: a watcher and host of the test's own on a session bus of the
// test's own, which reads the item's menu over D-Bus and works it the way
// those panels do (AboutToShow, GetLayout, Event "clicked").
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTest>

#include <filesystem>
#include <memory>

#include "tests/support/Devsim.h"
#include "tests/support/EndProgram.h"
#include "tests/support/Files.h"
#include "tests/support/SessionBus.h"
#include "tests/support/StatusNotifierWatcher.h"
#include "tests/support/X11Popups.h"
#include "tests/support/X11Program.h"
#include "tests/support/XvfbServer.h"

#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;

const QString MenuInterface = QStringLiteral("com.canonical.dbusmenu");
constexpr int kPatienceMs = 20000;

// One entry of the menu's layout, as a host draws it.
struct MenuEntry {
    int id;
    QString type;  // "separator", or empty for a standard item
    QString label; // with "_" before a mnemonic letter
    bool enabled;
};

std::vector<MenuEntry> readChildren(const QDBusArgument& layout)
{
    std::vector<MenuEntry> entries;
    int id = 0;
    QVariantMap props;
    layout.beginStructure();
    layout >> id >> props;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProps;
        item.beginStructure();
        item >> childId >> childProps;
        item.beginArray();
        while (!item.atEnd()) {
            QDBusVariant grandchild;
            item >> grandchild;
        }
        item.endArray();
        item.endStructure();
        entries.push_back({childId, childProps.value(QStringLiteral("type")).toString(),
                           childProps.value(QStringLiteral("label")).toString(),
                           childProps.value(QStringLiteral("enabled"), true).toBool()});
    }
    layout.endArray();
    layout.endStructure();
    return entries;
}

class StatusNotifierHost : public ::testing::Test {
protected:
    XvfbServer xvfb{800, 600};
    SessionBus bus;
    QDBusConnection host = bus.connect(QStringLiteral("nalvero-test-host"));
    Watcher watcher;
    // Two frames only: the driver then leaves the pointer alone.
    Devsim sim{{"--sensors", "300,300,300,300", "--frames", "2"}};
    std::string folder = sim.folder().toStdString();
    QProcess program;

    void SetUp() override
    {
        ASSERT_TRUE(host.isConnected());
        ASSERT_TRUE(host.registerVirtualObject(WatcherPath, &watcher));
        if (watcherAtStart) {
            ASSERT_TRUE(takeWatcherName(host));
        }
        ASSERT_TRUE(sim.started());
        const std::string exe = folder + "/nalvero.bin";
        fs::copy_file(NALVERO_PROGRAM_PATH, exe);
        writeFile(folder + "/nalvero.cfg", FirstRunSettingsFile);
        QProcessEnvironment env = driverEnvironment(xvfb.display(), folder);
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QString::fromStdString(exe), {});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs)) << "started from its settings file";
        if (watcherAtStart) {
            ASSERT_TRUE(waitForItem(watcher)) << "the item registers with the watcher";
        }
    }

    // The watcher's name, taken so that another watcher may take it over.
    static bool takeWatcherName(QDBusConnection& connection)
    {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            connection.interface()->registerService(WatcherService, QDBusConnectionInterface::ReplaceExistingService,
                                                    QDBusConnectionInterface::AllowReplacement);
        return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    }
    // Waits until the item is registered with that watcher and takes its address.
    bool waitForItem(const Watcher& w)
    {
        if (!QTest::qWaitFor([&] { return !w.items.isEmpty(); }, kPatienceMs))
            return false;
        const QString item = w.items.back();
        const qsizetype slash = item.indexOf(QLatin1Char('/'));
        itemService = slash < 0 ? item : item.left(slash);
        itemPath = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);
        return true;
    }
    // The item answers at its address: it is really there.
    bool itemAnswers()
    {
        return call(itemPath, PropertiesInterface, QStringLiteral("Get"), {ItemInterface, QStringLiteral("Id")}).type()
               == QDBusMessage::ReplyMessage;
    }
    void TearDown() override
    {
        endProgram(program);
        host.unregisterObject(WatcherPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("nalvero-test-host"));
    }

    // The watcher keeps answering while the host waits for the item, as a
    // panel's does: the program may be asking it whether a host is there
    // just then, and the item answers only after that.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {})
    {
        QDBusMessage m = QDBusMessage::createMethodCall(itemService, path, interface, method);
        m.setArguments(arguments);
        return host.call(m, QDBus::BlockWithGui, 5000);
    }
    QString menuPath()
    {
        const QDBusMessage reply =
            call(itemPath, PropertiesInterface, QStringLiteral("Get"), {ItemInterface, QStringLiteral("Menu")});
        return qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant().value<QDBusObjectPath>().path();
    }
    // The panels' way: AboutToShow on the root, then the whole layout.
    std::vector<MenuEntry> layout(const QString& path)
    {
        call(path, MenuInterface, QStringLiteral("AboutToShow"), {0});
        const QDBusMessage reply = call(path, MenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return {};
        return readChildren(reply.arguments().at(1).value<QDBusArgument>());
    }
    void click(const QString& path, int id)
    {
        call(path, MenuInterface, QStringLiteral("Event"),
             {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    }
    bool windowShown()
    {
        QProcess search;
        search.setProcessEnvironment(x11ProgramEnvironment(xvfb.display()));
        search.start("xdotool", {"search", "--onlyvisible", "--name", "^Nalvero driver"});
        search.waitForFinished(5000);
        return !search.readAllStandardOutput().trimmed().isEmpty();
    }

    bool watcherAtStart = true;
    QString itemService;
    QString itemPath;
};

// The panel comes after the driver, as autostart often starts them.
class LateStatusNotifierHost : public StatusNotifierHost {
protected:
    LateStatusNotifierHost() { watcherAtStart = false; }
};

TEST_F(StatusNotifierHost, TheItemsMenuIsOpcjeASeparatorAndZakoncz)
{
    const QString path = menuPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_NE(path, QStringLiteral("/NO_DBUSMENU")) << "the item exports its menu";
    const std::vector<MenuEntry> entries = layout(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].label, QStringLiteral("Opcje"));
    EXPECT_TRUE(entries[0].type.isEmpty());
    EXPECT_TRUE(entries[0].enabled);
    EXPECT_EQ(entries[1].type, QStringLiteral("separator"));
    EXPECT_EQ(entries[2].label, QStringLiteral("Zakończ"));
    EXPECT_TRUE(entries[2].type.isEmpty());
    EXPECT_TRUE(entries[2].enabled);
}

TEST_F(StatusNotifierHost, OpcjeShowsTheWindowAndZakonczEndsTheProgram)
{
    const QString path = menuPath();
    const std::vector<MenuEntry> entries = layout(path);
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_FALSE(windowShown()) << "the window went to the tray";

    click(path, entries[0].id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowShown(); }, kPatienceMs)) << "\"Opcje\" shows the window";

    click(path, entries[2].id);
    ASSERT_TRUE(program.waitForFinished(kPatienceMs)) << "\"Zakończ\" ends the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(sim.waitForLines("host-closed")) << "the port was closed";
}

TEST_F(StatusNotifierHost, AHostThatAsksForTheMenuGetsItPoppedUp)
{
    Display* x = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(x, nullptr);
    const std::unique_ptr<Display, int (*)(Display*)> closing(x, XCloseDisplay);
    call(itemPath, ItemInterface, QStringLiteral("ContextMenu"), {10, 10});
    std::vector<QRect> menu;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(menu = viewablePopups(x)).empty(); }, kPatienceMs))
        << "the menu comes up";
    // A click on its last item, "Zakończ": a click reaches the menu whether
    // or not it holds the keyboard yet, which keys would need.
    const QRect& at = menu.front();
    XTestFakeMotionEvent(x, -1, at.center().x(), at.bottom() - 10, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    ASSERT_TRUE(program.waitForFinished(kPatienceMs)) << "\"Zakończ\" ended the program";
    EXPECT_EQ(program.exitCode(), 0);
}

TEST_F(StatusNotifierHost, ALeftClickStillShowsTheWindow)
{
    call(itemPath, ItemInterface, QStringLiteral("Activate"), {10, 10});
    EXPECT_TRUE(QTest::qWaitFor([&] { return windowShown(); }, kPatienceMs));
}

// ---- A panel that comes late, restarts, or hands over its watcher ----------

TEST_F(LateStatusNotifierHost, TheItemRegistersWhenTheWatcherComesUp)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowShown(); }, kPatienceMs)) << "no tray yet: the window is up";
    ASSERT_TRUE(takeWatcherName(host));
    ASSERT_TRUE(waitForItem(watcher)) << "the item registers with the watcher that came";
    EXPECT_TRUE(itemAnswers());
    EXPECT_NE(menuPath(), QStringLiteral("/NO_DBUSMENU"));
    EXPECT_EQ(layout(menuPath()).size(), 3u);
    // The window, up while there was no tray, now goes into it at "&OK".
    ASSERT_EQ(QProcess::execute("sh", {"-c", QStringLiteral("DISPLAY=%1 xdotool search --onlyvisible --name "
                                                            "'^Nalvero driver' windowfocus --sync key alt+o")
                                                 .arg(QString::fromStdString(xvfb.display()))}),
              0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windowShown(); }, kPatienceMs));
}

TEST_F(StatusNotifierHost, AWatcherThatGoesAndComesBackGetsTheItemAgain)
{
    const QString before = itemService;
    ASSERT_TRUE(host.interface()->unregisterService(WatcherService).value());
    watcher.items.clear();
    ASSERT_TRUE(takeWatcherName(host));
    ASSERT_TRUE(waitForItem(watcher)) << "registered again with the watcher that came back";
    // The same item, not one made anew: a registration of the old one, gone
    // a moment later, would leave the panel without the icon.
    EXPECT_EQ(itemService, before);
    EXPECT_TRUE(itemAnswers());
    EXPECT_EQ(layout(menuPath()).size(), 3u);
}

TEST_F(StatusNotifierHost, AWatcherThatTakesTheNameOverGetsTheItem)
{
    QDBusConnection other = bus.connect(QStringLiteral("nalvero-test-other-host"));
    Watcher successor;
    ASSERT_TRUE(other.registerVirtualObject(WatcherPath, &successor));
    ASSERT_TRUE(takeWatcherName(other)) << "the name changes owner without a gap";
    EXPECT_TRUE(waitForItem(successor)) << "registered with the new owner";
    EXPECT_TRUE(itemAnswers());
    other.unregisterObject(WatcherPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("nalvero-test-other-host"));
}

} // namespace
