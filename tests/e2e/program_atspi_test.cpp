// What a screen reader gets of the program over AT-SPI, on buses of the
// test's own: a session bus, the accessibility bus that at-spi-bus-launcher
// starts on it, and its registry. The program runs on an Xvfb of the test's
// own with devsim on the line; the test reads the tree as a screen reader
// does and follows the events of a page change by the keyboard.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "tests/support/Devsim.h"
#include "tests/support/Files.h"
#include "tests/support/SessionBus.h"
#include "tests/support/X11Program.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib-style macros.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
constexpr int kPatienceMs = 20000;

// One object of the tree, as read.
struct Node {
    QString path, role, name;
    QList<uint> states;
    QStringList interfaces;
    bool has(int state) const
    {
        const int word = state / 32;
        return word < states.size() && (states[word] >> (state % 32)) & 1u;
    }
};
constexpr int Focused = 12, Selectable = 22, Selected = 23;

// A state change as sent: the object, the state's name and its new value.
struct Change {
    QString path, state;
    int value;
};

class Listener : public QObject {
    Q_OBJECT
public:
    std::vector<Change> changes;
public slots:
    void stateChanged(const QDBusMessage& m)
    {
        const QList<QVariant> args = m.arguments();
        if (args.size() >= 2)
            changes.push_back({m.path(), args[0].toString(), args[1].toInt()});
    }
};

class ProgramAtSpi : public ::testing::Test {
protected:
    QTemporaryDir home;
    XvfbServer xvfb{1024, 768};
    SessionBus sessionDaemon; // up once it takes a connection
    QProcess launcher, program;
    QString a11yAddress;
    Devsim sim{{"--sensors", "300,300,300,300", "--no-blinks"}};
    std::string folder = sim.folder().toStdString();
    qint64 registryPid = 0;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(sim.started());
        QDir(home.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString bus = QString::fromStdString(sessionDaemon.address());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(xvfb.display()));
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        launcher.setProcessEnvironment(env);
        launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
        ASSERT_TRUE(launcher.waitForStarted(5000));
        QDBusConnection sessionBus = sessionDaemon.connect(QStringLiteral("test-session"));
        ASSERT_TRUE(sessionBus.isConnected());
        // The address from our launcher once it holds the bus's name. Asked
        // sooner, the session bus would start a launcher of its own from the
        // system's service file, with the test's environment: its bus then
        // lies in the user's runtime folder, one socket shared by every
        // such test at once, and gone when the first of them ends.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QDBusReply<uint> owner = sessionBus.interface()->servicePid(QStringLiteral("org.a11y.Bus"));
                return owner.isValid() && qint64(owner.value()) == launcher.processId();
            },
            kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QDBusMessage ask =
                    QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                   QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
                ask.setAutoStartService(false);
                const QDBusMessage reply = sessionBus.call(ask);
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    a11yAddress = reply.arguments().at(0).toString();
                return !a11yAddress.isEmpty();
            },
            kPatienceMs));

        // The program from a folder of its own, with its settings: it starts
        // the device; with no tray host its window stays on the screen.
        fs::copy_file(NALVERO_PROGRAM_PATH, folder + "/nalvero.bin");
        writeFile(folder + "/nalvero.cfg", FirstRunSettingsFile);
        QProcessEnvironment programEnv = driverEnvironment(xvfb.display(), folder);
        programEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        programEnv.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        program.setProcessEnvironment(programEnv);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QString::fromStdString(folder + "/nalvero.bin"), {});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
        a11y = QDBusConnection::connectToBus(a11yAddress, QStringLiteral("test-a11y"));
        ASSERT_TRUE(a11y.isConnected());
        // The registry, started by the accessibility bus for the launcher: its
        // pid, to stop it with the rest.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QDBusReply<uint> pid = a11y.interface()->servicePid(QStringLiteral("org.a11y.atspi.Registry"));
                registryPid = pid.isValid() ? pid.value() : 0;
                return registryPid > 0;
            },
            kPatienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(app = application()).isEmpty(); }, kPatienceMs));
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("test-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("test-session"));
        if (program.state() != QProcess::NotRunning) {
            // The orderly end, with a screen reader's bridge in the program.
            program.terminate();
            EXPECT_TRUE(program.waitForFinished(kPatienceMs));
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 0);
        }
        for (QProcess* p : {&program, &launcher}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate(); // our own children, by their pids
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
        if (registryPid > 0)
            ::kill(static_cast<pid_t>(registryPid), SIGTERM);
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& args = {}) const
    {
        QDBusMessage m = QDBusMessage::createMethodCall(app, path, interface, method);
        m.setArguments(args);
        return a11y.call(m, QDBus::Block, 5000);
    }
    QVariant property(const QString& path, const QString& interface, const QString& name) const
    {
        const QDBusMessage r =
            call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
        return r.arguments().isEmpty() ? QVariant() : r.arguments().at(0).value<QDBusVariant>().variant();
    }
    static std::vector<std::pair<QString, QString>> objects(const QDBusMessage& reply)
    {
        std::vector<std::pair<QString, QString>> out;
        if (reply.arguments().isEmpty())
            return out;
        const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString service;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> service >> path;
            arg.endStructure();
            out.emplace_back(service, path.path());
        }
        arg.endArray();
        return out;
    }
    // The program's bus name, once it has joined the registry.
    QString application() const
    {
        QDBusMessage m =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                           QStringLiteral("/org/a11y/atspi/accessible/root"),
                                           QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        for (const auto& [service, path] : objects(a11y.call(m, QDBus::Block, 5000)))
            return service;
        return {};
    }
    void walk(const QString& path, std::vector<Node>& out, int depth = 0) const
    {
        ASSERT_LT(depth, 16);
        const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
        Node node;
        node.path = path;
        node.role = call(path, accessible, QStringLiteral("GetRoleName")).arguments().value(0).toString();
        node.name = property(path, accessible, QStringLiteral("Name")).toString();
        const QDBusMessage state = call(path, accessible, QStringLiteral("GetState"));
        if (!state.arguments().isEmpty())
            state.arguments().at(0).value<QDBusArgument>() >> node.states;
        node.interfaces = call(path, accessible, QStringLiteral("GetInterfaces")).arguments().value(0).toStringList();
        out.push_back(node);
        for (const auto& [service, child] : objects(call(path, accessible, QStringLiteral("GetChildren"))))
            walk(child, out, depth + 1);
    }
    std::vector<Node> tree() const
    {
        std::vector<Node> nodes;
        walk(QStringLiteral("/org/a11y/atspi/accessible/root"), nodes);
        return nodes;
    }
    // `how`: xdotool's key (a press and its release) or keydown (the press alone).
    int keys(const QString& keys, const QString& how = QStringLiteral("key"))
    {
        return QProcess::execute(QStringLiteral("sh"),
                                 {QStringLiteral("-c"), QStringLiteral("DISPLAY=%1 xdotool search --onlyvisible --name "
                                                                       "'^Nalvero driver' windowfocus --sync %3 %2")
                                                            .arg(QString::fromStdString(xvfb.display()), keys, how)});
    }
    // No repeats of a key held down, for the whole server.
    void noAutoRepeat()
    {
        Display* x = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(x, nullptr);
        XAutoRepeatOff(x);
        XSync(x, False);
        XCloseDisplay(x);
    }

    QDBusConnection a11y{QStringLiteral("none")};
    QString app;
};

const Node* find(const std::vector<Node>& nodes, const QString& role, const QString& name)
{
    for (const Node& n : nodes) {
        if (n.role == role && n.name == name)
            return &n;
    }
    return nullptr;
}

TEST_F(ProgramAtSpi, TheTreeAsAScreenReaderReadsIt)
{
    std::vector<Node> nodes;
    // The labels show a position once the first frame is in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            nodes = tree();
            const Node* x = nullptr;
            for (const Node& n : nodes)
                if (n.role == "label" && n.name.startsWith("X: ") && n.name != "X: (N/A)")
                    x = &n;
            return x != nullptr;
        },
        kPatienceMs));

    // The tab list keeps its name; the page shown is its one selected tab.
    const Node* list = find(nodes, "page tab list", "Zakładki");
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->has(Focused));
    struct Tab {
        const char* name;
        bool selected;
    };
    for (const Tab& t : std::vector<Tab>{{"Kalibracja", true},
                                         {"Tryb", false},
                                         {"Opcje", false},
                                         {"Pomoc", false},
                                         {"O Programie", false}}) {
        SCOPED_TRACE(t.name);
        const Node* tab = find(nodes, "page tab", QString::fromUtf8(t.name));
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->has(Selectable));
        EXPECT_EQ(tab->has(Selected), t.selected);
    }

    // The number fields are spin buttons with their value and range.
    struct Spin {
        const char* name;
        double value;
    };
    for (const Spin& s : std::vector<Spin>{{"Górny - lewy róg, X", 0},
                                           {"Górny - lewy róg, Y", 0},
                                           {"Dolny - prawy róg, X", 65535},
                                           {"Dolny - prawy róg, Y", 65535},
                                           {"Środek, X", 32767},
                                           {"Środek, Y", 32767}}) {
        SCOPED_TRACE(s.name);
        const Node* spin = find(nodes, "spin box", QString::fromUtf8(s.name));
        ASSERT_NE(spin, nullptr);
        const QString value = QStringLiteral("org.a11y.atspi.Value");
        EXPECT_EQ(property(spin->path, value, "CurrentValue").toDouble(), s.value);
        EXPECT_EQ(property(spin->path, value, "MinimumValue").toDouble(), 0.0);
        EXPECT_EQ(property(spin->path, value, "MaximumValue").toDouble(), 65535.0);
    }

    // The position labels: text, no value, no actions.
    for (const char* axis : {"X: ", "Y: "}) {
        SCOPED_TRACE(axis);
        const Node* label = nullptr;
        for (const Node& n : nodes)
            if (n.role == "label" && n.name.startsWith(QString::fromUtf8(axis)))
                label = &n;
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->interfaces.contains("org.a11y.atspi.Text"));
        EXPECT_FALSE(label->interfaces.contains("org.a11y.atspi.Value"));
        if (label->interfaces.contains("org.a11y.atspi.Action")) {
            EXPECT_EQ(property(label->path, "org.a11y.atspi.Action", "NActions").toInt(), 0);
        }
        const QDBusMessage text =
            call(label->path, "org.a11y.atspi.Text", "GetText", {QVariant::fromValue(0), QVariant::fromValue(-1)});
        EXPECT_EQ(text.arguments().value(0).toString(), label->name);
        bool number = false;
        label->name.mid(3).toInt(&number);
        EXPECT_TRUE(number) << label->name.toStdString();
    }

    // No English anywhere.
    for (const Node& n : nodes) {
        for (const char* english : {"Scroll", "Left", "Right", "Up", "Down", "More", "Open"})
            EXPECT_FALSE(n.name.contains(QString::fromUtf8(english))) << n.name.toStdString();
    }
}

TEST_F(ProgramAtSpi, APageChangeTellsOfTheTabSelectedAndTheOneLeftAndTheFocusFollows)
{
    // As a screen reader does: ask for every object event, then listen.
    QDBusMessage registerEvent =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
                                       QStringLiteral("/org/a11y/atspi/registry"),
                                       QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    registerEvent.setArguments({QStringLiteral("object:"), QStringList{}, QString()});
    ASSERT_EQ(a11y.call(registerEvent, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    Listener listener;
    ASSERT_TRUE(a11y.connect(app, QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                             QStringLiteral("StateChanged"), &listener, SLOT(stateChanged(QDBusMessage))));
    const std::vector<Node> nodes = tree();
    std::map<QString, QString> tabOf;
    for (const Node& n : nodes)
        if (n.role == "page tab")
            tabOf[n.path] = n.name;
    ASSERT_EQ(tabOf.size(), 5u);
    const auto said = [&](const QString& state) {
        std::vector<std::pair<QString, int>> out;
        for (const Change& c : listener.changes)
            if (c.state == state && tabOf.count(c.path))
                out.emplace_back(tabOf[c.path], c.value);
        return out;
    };
    using Said = std::vector<std::pair<QString, int>>;

    ASSERT_EQ(keys("alt+t"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return said("selected").size() >= 2; }, kPatienceMs));
    EXPECT_EQ(said("selected"), (Said{{"Tryb", 1}, {"Kalibracja", 0}}));

    // Shift+Tab from the page's first control onto the tab bar: the focus
    // lands on the tab shown.
    listener.changes.clear();
    ASSERT_EQ(keys("shift+Tab"), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const Said f = said("focused");
            return !f.empty() && f.back() == std::pair<QString, int>{"Tryb", 1};
        },
        kPatienceMs));
    // The arrow on the tab bar: the next page, selected and focused.
    listener.changes.clear();
    ASSERT_EQ(keys("Right"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return said("selected").size() >= 2; }, kPatienceMs));
    EXPECT_EQ(said("selected"), (Said{{"Opcje", 1}, {"Tryb", 0}}));
    EXPECT_EQ(said("focused"), (Said{{"Tryb", 0}, {"Opcje", 1}}));

    // The bridge holds each key event until the registry has answered for it,
    // then hands them on in order; one still held when the program ends is
    // never freed. A last key held down, once its press has come through,
    // shows that the release before it has too, and leaves none behind.
    ASSERT_NO_FATAL_FAILURE(noAutoRepeat());
    listener.changes.clear();
    ASSERT_EQ(keys("Left", QStringLiteral("keydown")), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return said("selected").size() >= 2; }, kPatienceMs));
    EXPECT_EQ(said("selected"), (Said{{"Tryb", 1}, {"Opcje", 0}}));
}

} // namespace

#include "program_atspi_test.moc"
