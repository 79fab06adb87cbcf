// The program itself on the desktops people have, each an Xvfb of the test's
// own: with no tray host, with one that comes and goes, a second start, every
// way out while an eye holds a button, RandR 1.5 monitors, and a device that
// is pulled and plugged in again.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/Devsim.h"
#include "tests/support/EndProgram.h"
#include "tests/support/Files.h"
#include "tests/support/OpenWatch.h"
#include "tests/support/SessionBus.h"
#include "tests/support/SessionManager.h"
#include "tests/support/TrayDesktop.h"
#include "tests/support/X11Program.h"

#include <X11/extensions/Xrandr.h>

namespace {

namespace fs = std::filesystem;

const QString MainWindow = QStringLiteral("^Nalvero driver");
const QString MessageBox = QStringLiteral("^Nalvero$");
constexpr int kPatienceMs = 20000;

// One driver started from a program folder of its own (a copy of the
// executable beside devsim's port map and a settings file), so it starts the
// device by itself.
class Driver {
public:
    // `wrapper`: a program the driver runs under (its arguments, then the driver's path).
    Driver(const std::string& display, const Devsim& sim, const std::vector<std::string>& extraEnv = {},
           bool withSettings = true, rlim_t descriptorLimit = 0, const std::vector<std::string>& wrapper = {})
        : display_(display), folder_(sim.folder().toStdString())
    {
        if (!fs::exists(exe()))
            fs::copy_file(NALVERO_PROGRAM_PATH, exe());
        if (withSettings && !fs::exists(settings()))
            writeFile(settings(), FirstRunSettingsFile);
        if (wrapper.empty()) {
            process.setProgram(QString::fromStdString(exe()));
        } else {
            QStringList args;
            for (size_t i = 1; i < wrapper.size(); ++i)
                args << QString::fromStdString(wrapper[i]);
            args << QString::fromStdString(exe());
            process.setProgram(QString::fromStdString(wrapper[0]));
            process.setArguments(args);
        }
        QProcessEnvironment env = driverEnvironment(display_, folder_);
        for (const std::string& entry : extraEnv) {
            const size_t eq = entry.find('=');
            env.insert(QString::fromStdString(entry.substr(0, eq)), QString::fromStdString(entry.substr(eq + 1)));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setChildProcessModifier([descriptorLimit] {
            // A group of its own, as Spawned's ownProcessGroup says why: a
            // test freezes the driver with SIGSTOP.
            ::setpgid(0, 0);
            if (descriptorLimit > 0) {
                const rlimit limit{descriptorLimit, descriptorLimit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
        });
        process.start();
        started_ = process.waitForStarted(5000);
    }
    ~Driver() { endProgram(process); }
    bool started() const { return started_; }
    std::string exe() const { return folder_ + "/nalvero.bin"; }
    std::string settings() const { return folder_ + "/nalvero.cfg"; }
    void signal(int number) { ::kill(static_cast<pid_t>(process.processId()), number); }
    bool ended() { return process.waitForFinished(kPatienceMs); }

    QProcess process;

private:
    std::string display_;
    std::string folder_;
    bool started_ = false;
};

class Desktop : public ::testing::Test, public TrayDesktop {
public:
    explicit Desktop(bool withTrayHost = false, int width = 800, int height = 600,
                     const std::vector<std::string>& serverOptions = {})
        : TrayDesktop(withTrayHost, width, height, serverOptions)
    {
    }

    QStringList windows(const QString& name)
    {
        QProcess search;
        search.setProcessEnvironment(x11ProgramEnvironment(xvfb->display()));
        search.start("xdotool", {"search", "--onlyvisible", "--name", name});
        search.waitForFinished(5000);
        return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    bool windowShown() { return !windows(MainWindow).isEmpty(); }
    bool waitWindow(bool shown)
    {
        return QTest::qWaitFor([&] { return windowShown() == shown; }, kPatienceMs);
    }
    // The keys a user presses in the window, as xdotool sends them.
    int keys(const QString& window, const QString& keys)
    {
        return QProcess::execute("sh", {"-c", QString("DISPLAY=%1 xdotool search --onlyvisible --name '%2' "
                                                      "windowfocus --sync key %3")
                                                  .arg(QString::fromStdString(xvfb->display()), window, keys)});
    }
    // Answers the message box the way a user does: focus it, press Enter.
    int answer()
    {
        const QStringList boxes = windows(MessageBox);
        if (boxes.isEmpty())
            return -1;
        QProcess key;
        key.setProcessEnvironment(x11ProgramEnvironment(xvfb->display()));
        key.start("xdotool", {"windowfocus", "--sync", boxes.front(), "key", "Return"});
        key.waitForFinished(5000);
        return key.exitCode();
    }
    bool waitButtons(unsigned int mask)
    {
        return waitUntil([&] { return buttonMask() == mask; });
    }
    // The close box of the driver's window.
    void closeWindow() { closeBox(static_cast<Window>(windows(MainWindow).front().toULong())); }
};

// ---- No tray host, and one that comes and goes ----------------------------------

TEST_F(Desktop, WithoutATrayHostTheWindowStaysUpAndItsCloseBoxEndsTheProgram)
{
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim);
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs)) << "it started the device";
    ASSERT_TRUE(waitWindow(true)) << "nowhere to hide: the window stays on screen";
    closeWindow();
    ASSERT_TRUE(driver.ended());
    EXPECT_EQ(driver.process.exitCode(), 0);
    EXPECT_TRUE(sim.waitForLines("host-closed"));
}

TEST_F(Desktop, ATrayHostThatAppearsTakesTheWindowAtTheNextOK)
{
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim);
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    ASSERT_TRUE(waitWindow(true));
    startTrayHost();
    ASSERT_TRUE(waitForIcon().has_value()) << "the icon shows once there is a tray";
    EXPECT_TRUE(windowShown()) << "the window stays until the user says";
    ASSERT_EQ(keys(MainWindow, "alt+o"), 0);
    EXPECT_TRUE(waitWindow(false)) << "OK now hides it";
}

TEST_F(Desktop, AnXEmbedTrayThatAppearsOnADesktopWithASessionBusGetsTheIcon)
{
    // A session bus with no StatusNotifierWatcher on it, as on a desktop whose
    // panel has only the XEmbed tray.
    SessionBus bus;
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    ASSERT_TRUE(waitWindow(true));
    startTrayHost();
    ASSERT_TRUE(waitForIcon().has_value()) << "the icon shows once there is a tray";
    ASSERT_EQ(keys(MainWindow, "alt+o"), 0);
    EXPECT_TRUE(waitWindow(false)) << "OK now hides it";
}

TEST_F(Desktop, ATrayHostThatGoesBringsTheHiddenWindowBack)
{
    startTrayHost();
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim);
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    ASSERT_TRUE(waitForIcon().has_value());
    ASSERT_FALSE(windowShown()) << "it runs from the tray";
    stopTrayHost();
    EXPECT_TRUE(waitWindow(true)) << "with the tray gone, the window is the way back";
}

// ---- The taskbar entry under xfwm4 ---------------------------------------------------

// The names of a window's atom list property, as the X server has them now.
std::vector<std::string> atomNames(Display* x, Window w, const char* property)
{
    std::vector<std::string> names;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, w, XInternAtom(x, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data)
            == Success
        && data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(x, atoms[i]);
            names.emplace_back(name != nullptr ? name : "");
            if (name != nullptr)
                XFree(name);
        }
    }
    if (data != nullptr)
        XFree(data);
    return names;
}

bool has(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(Desktop, TheFirstRunWindowHasATaskbarEntryUnderXfwm4)
{
    if (::access("/usr/bin/xfwm4", X_OK) != 0)
        GTEST_SKIP() << "no xfwm4 on this machine";
    // xfwm4 reads its settings over D-Bus (xfconf, started by the bus).
    SessionBus bus;
    QTemporaryDir home;
    const std::string h = home.path().toStdString();
    Spawned manager({"xfwm4", "--compositor=off"},
                    {"DISPLAY=" + xvfb->display(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "HOME=" + h,
                     "XDG_CONFIG_HOME=" + h + "/config", "XDG_CACHE_HOME=" + h + "/cache", "SESSION_MANAGER="});
    ASSERT_TRUE(waitUntil([&] { return XGetSelectionOwner(x, XInternAtom(x, "WM_S0", False)) != None; }))
        << "xfwm4 came up";
    startTrayHost(); // so the window is the utility window of the design
    Devsim sim({"--sensors", "300,300,300,300"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim, {}, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs));
    ASSERT_EQ(answer(), 0);
    ASSERT_TRUE(waitWindow(true)) << "the first-run window stays up";
    const Window w = static_cast<Window>(windows(MainWindow).front().toULong());
    EXPECT_EQ(atomNames(x, w, "_NET_WM_WINDOW_TYPE").at(0), "_NET_WM_WINDOW_TYPE_UTILITY");
    // Managed (xfwm4 keeps a utility window off the pager) and in the taskbar.
    std::vector<std::string> state;
    EXPECT_TRUE(waitUntil([&] {
        state = atomNames(x, w, "_NET_WM_STATE");
        return has(state, "_NET_WM_STATE_SKIP_PAGER") && !has(state, "_NET_WM_STATE_SKIP_TASKBAR");
    })) << "state: "
        << ::testing::PrintToString(state);
}

// ---- One driver per program folder ------------------------------------------------

TEST_F(Desktop, ASecondStartShowsTheFirstOnesWindowAndEnds)
{
    startTrayHost();
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    Driver first(xvfb->display(), sim);
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    ASSERT_TRUE(waitForIcon().has_value());
    ASSERT_FALSE(windowShown());
    const auto written = fs::last_write_time(first.settings());

    // The first driver is done opening the line: from here on, any open of it is the second start's.
    OpenWatch line(sim.portPath());
    Driver second(xvfb->display(), sim);
    ASSERT_TRUE(second.ended());
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(line.opens(), 0u) << "the port was not touched";
    EXPECT_TRUE(waitWindow(true)) << "the running driver's window is up";
    EXPECT_EQ(first.process.state(), QProcess::Running);
    EXPECT_EQ(sim.countLines("request"), 1u) << "the device was set up once";
    EXPECT_EQ(readFile(first.settings()), FirstRunSettingsFile);
    EXPECT_EQ(fs::last_write_time(first.settings()), written) << "nor the settings file";
}

TEST_F(Desktop, TwoStartsAtOnceMakeOneDriver)
{
    startTrayHost();
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    Driver one(xvfb->display(), sim);
    Driver other(xvfb->display(), sim);
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    // One of them ends at once with 0; the other drives the device.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return one.process.state() == QProcess::NotRunning || other.process.state() == QProcess::NotRunning; },
        kPatienceMs));
    QProcess& ended = one.process.state() == QProcess::NotRunning ? one.process : other.process;
    QProcess& running = &ended == &one.process ? other.process : one.process;
    EXPECT_EQ(ended.exitCode(), 0);
    EXPECT_EQ(running.state(), QProcess::Running);
    EXPECT_EQ(sim.countLines("request"), 1u) << "one driver set the device up";
}

TEST_F(Desktop, AStaleSocketLeftByACrashIsTakenOver)
{
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    {
        // It crashes at its first run's welcome, before it ever opened the
        // line: a pseudo-terminal whose device end stays open keeps the
        // exclusive mode of a host that was killed, where a real port is
        // released with its last user, and only root could open it again.
        OpenWatch line(sim.portPath());
        Driver crashed(xvfb->display(), sim, {}, /*withSettings=*/false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs));
        EXPECT_EQ(line.opens(), 0u);
        crashed.signal(SIGKILL);
        ASSERT_TRUE(crashed.ended());
    }
    const std::string runtime = sim.folder().toStdString() + "/run";
    bool socketLeft = false;
    for (const auto& entry : fs::directory_iterator(runtime))
        socketLeft = socketLeft || entry.path().extension() == ".socket";
    ASSERT_TRUE(socketLeft) << "the crash left its socket behind";
    Driver next(xvfb->display(), sim);
    EXPECT_TRUE(sim.waitForLines("ack", 1, kPatienceMs)) << "the next start drives the device";
    EXPECT_EQ(next.process.state(), QProcess::Running);
}

// ---- A busy machine -------------------------------------------------------------------

// The program held up inside its setup, between sending the request and
// emptying the input queue, as a loaded machine may hold it: each of its
// ioctl calls (emptying a queue is one) is made to wait 100 ms, in which the
// device has long answered. The answer is the handshake's, not stale input.
TEST_F(Desktop, AReplyThatComesWhileTheProgramIsHeldUpIsKept)
{
    Devsim sim({"--sensors", "300,300,300,300"});
    ASSERT_TRUE(sim.started());
    // LeakSanitizer stops the process with ptrace at its end, which a traced process refuses.
    Driver driver(xvfb->display(), sim, {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"}, true, 0,
                  {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=ioctl", "-e",
                   "inject=ioctl:delay_enter=100000"});
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(sim.waitForLines("reply", 1, kPatienceMs));
    EXPECT_TRUE(sim.waitForLines("ack", 1, kPatienceMs)) << "the reply was read, not thrown away";
    EXPECT_EQ(sim.countLines("request"), 1u);
    EXPECT_TRUE(windows(MessageBox).isEmpty()) << "no watchdog box";
}

// Local clients by the hundred on the one-driver socket of a driver with few
// descriptors (another program of the user's gone wrong): the driver keeps
// driving and answering, a second start still brings its window up, and it
// holds no more descriptors once they are gone.
TEST_F(Desktop, AFloodOfClientsWedgesNothing)
{
    startTrayHost();
    Devsim sim({"--sensors", "300,300,300,300", "--frames", "2"});
    ASSERT_TRUE(sim.started());
    Driver first(xvfb->display(), sim, {}, true, 128);
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    ASSERT_TRUE(waitForIcon().has_value());
    ASSERT_FALSE(windowShown());
    // The sockets it holds: its X connections, the tray's, its own place.
    const std::string fds = "/proc/" + std::to_string(first.process.processId()) + "/fd";
    const auto sockets = [&] {
        long n = 0;
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator(fds, ignored))
            n += fs::read_symlink(e.path(), ignored).string().rfind("socket:", 0) == 0;
        return n;
    };
    const long before = sockets();

    std::string socket;
    for (const auto& entry : fs::directory_iterator(sim.folder().toStdString() + "/run"))
        if (entry.path().extension() == ".socket")
            socket = entry.path().string();
    ASSERT_FALSE(socket.empty());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof address.sun_path);
    socket.copy(address.sun_path, socket.size());
    // More clients than the driver has descriptors; each connects once the
    // driver has made room, and stays idle.
    std::vector<int> clients;
    int refusedInARow = 0;
    while (clients.size() < 300 && refusedInARow < 20) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval wait{1, 0}; // for room in the driver's queue of connections
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            clients.push_back(fd);
            refusedInARow = 0;
        } else {
            ::close(fd);
            ++refusedInARow;
        }
    }
    EXPECT_EQ(clients.size(), 300u) << "the driver stopped taking connections";

    OpenWatch line(sim.portPath()); // the first is done opening it
    Driver second(xvfb->display(), sim);
    ASSERT_TRUE(second.ended());
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(waitWindow(true)) << "the running driver's window is up";
    EXPECT_EQ(line.opens(), 0u) << "no second driver took the port";
    EXPECT_EQ(sim.countLines("request"), 1u);

    for (int fd : clients)
        ::close(fd);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sockets() <= before; }, kPatienceMs))
        << sockets() << " sockets open, " << before << " before";
    first.signal(SIGTERM);
    EXPECT_TRUE(first.ended());
    EXPECT_EQ(first.process.exitCode(), 0);
}

// ---- Every way out lets go of a held button ------------------------------------------

TEST_F(Desktop, EveryWayOutLeavesNoButtonHeld)
{
    struct Way {
        const char* name;
        std::function<void(Desktop&, Driver&)> take;
    };
    const Way ways[] = {
        {"SIGTERM", [](Desktop&, Driver& d) { d.signal(SIGTERM); }},
        {"SIGINT", [](Desktop&, Driver& d) { d.signal(SIGINT); }},
        {"SIGHUP", [](Desktop&, Driver& d) { d.signal(SIGHUP); }},
        {"SIGQUIT", [](Desktop&, Driver& d) { d.signal(SIGQUIT); }},
        {"the close box", [](Desktop& t, Driver&) { t.closeWindow(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Both eyes shut after the handshake, and never opened.
        Devsim sim({"--sensors", "300,300,300,300", "--send", "60,ff,50,ff"});
        ASSERT_TRUE(sim.started());
        Driver driver(xvfb->display(), sim);
        ASSERT_TRUE(sim.waitForLines("sent", 1, kPatienceMs));
        ASSERT_TRUE(waitButtons(Button1Mask | Button3Mask)) << "the eyes hold both buttons";
        ASSERT_TRUE(waitWindow(true));
        way.take(*this, driver);
        ASSERT_TRUE(driver.ended());
        EXPECT_EQ(driver.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(driver.process.exitCode(), 0);
        EXPECT_EQ(buttonMask(), 0u) << "the X server holds no button after the program";
        EXPECT_TRUE(sim.waitForLines("host-closed")) << "the port was closed";
    }
}

TEST_F(Desktop, LoggingOutLetsGoOfAHeldButtonAndEndsTheProgram)
{
    SessionManager session;
    Devsim sim({"--sensors", "300,300,300,300", "--send", "60,ff"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim, {"SESSION_MANAGER=" + session.address()});
    ASSERT_TRUE(waitUntil([&] {
        session.pump();
        return session.registered();
    })) << "the driver joins the session";
    ASSERT_TRUE(sim.waitForLines("sent", 1, kPatienceMs));
    ASSERT_TRUE(waitButtons(Button1Mask));

    session.logOut();
    ASSERT_TRUE(waitUntil([&] {
        session.pump();
        return session.saved();
    })) << "the driver answers the logout";
    EXPECT_EQ(buttonMask(), 0u) << "before the session goes, the button is let go";

    session.die();
    ASSERT_TRUE(waitUntil([&] {
        session.pump();
        return driver.process.waitForFinished(20) || driver.process.state() == QProcess::NotRunning;
    })) << "the session's end ends the driver";
    EXPECT_EQ(driver.process.exitCode(), 0);
    EXPECT_EQ(buttonMask(), 0u);
    EXPECT_TRUE(sim.waitForLines("host-closed")) << "the port was closed";
}

// ---- Every way out while a message box waits for its OK -------------------------------

// An X server without XTEST: the driver cannot move the pointer and says so in
// a box after start-up, as it does on Wayland without uinput.
class WithoutXTest : public Desktop {
protected:
    WithoutXTest() : Desktop(false, 800, 600, {"-extension", "XTEST"}) {}
};

// The start-up boxes, each brought about as a user meets it.
struct StartUpBox {
    const char* name;
    std::function<void(Devsim&)> prepare; // before the driver starts
    bool withSettings;                    // a good settings file, unless prepare wrote one
};

const StartUpBox StartUpBoxes[] = {
    {"the welcome box of the first run", [](Devsim&) {}, false},
    {"the box for no serial ports",
     [](Devsim& sim) { writeFile(sim.portMapPath().toStdString(), "# no serial ports here\n"); }, true},
    {"the box for a settings line that does not convert",
     [](Devsim& sim) {
         writeFile(
             sim.folder().toStdString() + "/nalvero.cfg",
             "COM1\r\nMODE1\r\nzero\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n-1000\r\n26\r\n125");
     },
     true},
    {"the box for a port that cannot be opened",
     [](Devsim& sim) {
         writeFile(sim.portMapPath().toStdString(), "COM1=" + sim.folder().toStdString() + "/no-such-device\n");
     },
     true},
};

// The program ended the orderly way: by itself, with exit code 0, not killed
// by the signal, and with it went its windows and its boxes.
void expectOrderlyEnd(Driver& driver)
{
    ASSERT_TRUE(driver.process.state() == QProcess::NotRunning || driver.ended()) << "the program is still there";
    EXPECT_EQ(driver.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.process.exitCode(), 0);
}

TEST_F(Desktop, SIGTERMEndsTheProgramWhileAStartUpBoxWaits)
{
    for (const StartUpBox& box : StartUpBoxes) {
        SCOPED_TRACE(box.name);
        Devsim sim({"--sensors", "300,300,300,300"});
        ASSERT_TRUE(sim.started());
        box.prepare(sim);
        Driver driver(xvfb->display(), sim, {}, box.withSettings);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs));
        driver.signal(SIGTERM);
        expectOrderlyEnd(driver);
        EXPECT_TRUE(windows(MessageBox).isEmpty());
        EXPECT_FALSE(sim.hasLine("request")) << "the device was not started";
    }
}

TEST_F(WithoutXTest, SIGTERMEndsTheProgramWhileTheInjectionMessageWaits)
{
    if (::access("/dev/uinput", W_OK) == 0)
        GTEST_SKIP() << "this machine's /dev/uinput moves the pointer without XTEST, so there is no box";
    Devsim sim({"--sensors", "300,300,300,300"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs));
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs)) << "the device runs behind the box";
    driver.signal(SIGTERM);
    expectOrderlyEnd(driver);
    EXPECT_TRUE(sim.waitForLines("host-closed")) << "the port was closed";
}

TEST_F(Desktop, EveryWayOutEndsTheProgramWhileTheWelcomeBoxWaits)
{
    struct Way {
        const char* name;
        std::function<void(Driver&, SessionManager&)> take;
    };
    const Way ways[] = {
        {"SIGINT", [](Driver& d, SessionManager&) { d.signal(SIGINT); }},
        {"SIGHUP", [](Driver& d, SessionManager&) { d.signal(SIGHUP); }},
        {"the session's end",
         [](Driver&, SessionManager& session) {
             session.logOut();
             session.die();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        SessionManager session;
        Devsim sim({"--sensors", "300,300,300,300"});
        ASSERT_TRUE(sim.started());
        Driver driver(xvfb->display(), sim, {"SESSION_MANAGER=" + session.address()}, false);
        ASSERT_TRUE(waitUntil([&] {
            session.pump();
            return session.registered();
        }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs));
        way.take(driver, session);
        ASSERT_TRUE(waitUntil([&] {
            session.pump();
            return driver.process.waitForFinished(20) || driver.process.state() == QProcess::NotRunning;
        })) << "the program is still there";
        expectOrderlyEnd(driver);
    }
}

TEST_F(Desktop, SIGTERMEndsTheProgramWhileALaterBoxWaits)
{
    // The left eye shut, then the adapter pulled: the failure is shown.
    Devsim sim({"--sensors", "300,300,300,300", "--send", "60,ff", "--hangup-after", "3"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim);
    ASSERT_TRUE(sim.waitForLines("hangup", 1, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs));
    driver.signal(SIGTERM);
    expectOrderlyEnd(driver);
    EXPECT_EQ(buttonMask(), 0u);
}

// ---- RandR 1.5 monitors ----------------------------------------------------------------

class Monitors : public Desktop {
protected:
    Monitors() : Desktop(false, 3200, 1080) {}

    void addMonitor(const char* name, bool primary, int mx, int my, int width, int height)
    {
        XRRMonitorInfo* m = XRRAllocateMonitor(x, 0);
        m->name = XInternAtom(x, name, False);
        m->primary = primary ? True : False;
        m->x = mx;
        m->y = my;
        m->width = width;
        m->height = height;
        m->mwidth = width / 4;
        m->mheight = height / 4;
        XRRSetMonitor(x, DefaultRootWindow(x), m);
        XRRFreeMonitors(m);
        XSync(x, False);
    }
};

TEST_F(Monitors, PositionModeSteersOnThePrimaryMonitor)
{
    // The primary monitor on the left; the middle of the whole screen, where
    // moves spread over it would go, lies on the other one.
    addMonitor("NALVERO-LEFT", true, 0, 0, 1280, 1024);
    addMonitor("NALVERO-RIGHT", false, 1280, 0, 1920, 1080);
    Devsim sim({"--sensors", "300,300,300,300"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim);
    ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
    // The head held in the middle: the pointer comes to the primary
    // monitor's middle pixel, (639.5, 511.5) rounded either way.
    Point at{};
    EXPECT_TRUE(waitUntil([&] {
        at = pointer();
        return at.x >= 639 && at.x <= 640 && at.y >= 511 && at.y <= 512;
    })) << "the pointer rests at ("
        << at.x << ", " << at.y << ")";
}

// ---- The device pulled and plugged in again ------------------------------------------------

TEST_F(Desktop, ADeviceThatComesBackIsStartedAgainOnce)
{
    // The left eye shut, then the adapter pulled after three frames and
    // plugged in again on a new line under the same path.
    Devsim sim({"--sensors", "300,300,300,300", "--send", "60,ff", "--hangup-after", "3", "--come-back-after", "500"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim);
    ASSERT_TRUE(sim.waitForLines("hangup", 1, kPatienceMs));
    EXPECT_TRUE(waitButtons(0)) << "no button is held while the device is away";
    ASSERT_TRUE(sim.waitForLines("back", 1, kPatienceMs));
    EXPECT_TRUE(sim.waitForLines("ack", 2, kPatienceMs)) << "a new handshake followed by itself";
    ASSERT_TRUE(sim.waitForLines("frame", 0));
    // The marker: the user's Stop, which closes the line. It comes after the
    // new handshake, and so after whatever the return set going; and devsim
    // reads all that came on the line before it sees the line closed. The
    // user first answers the box that told of the pulled adapter.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs));
    ASSERT_EQ(answer(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows(MessageBox).isEmpty(); }, kPatienceMs));
    const size_t closed = sim.countLines("host-closed");
    ASSERT_EQ(keys(MainWindow, "alt+s"), 0);
    ASSERT_TRUE(sim.waitForLines("host-closed", closed + 1, kPatienceMs));
    EXPECT_EQ(sim.countLines("request"), 2u) << "once: a second start would have sent another request";
    EXPECT_EQ(driver.process.state(), QProcess::Running);
}

// The device back before the driver has seen it go: the driver frozen while
// the adapter is pulled and plugged in again (what a suspend and resume does),
// and a replug so quick that the new line is there before the hang-up is read.
TEST_F(Desktop, ADeviceBackBeforeTheHangUpIsSeenIsStartedAgain)
{
    struct Case {
        const char* name;
        bool freeze;
        const char* hangupAfter;
        const char* comeBackAfter;
    };
    const Case cases[] = {
        {"frozen meanwhile", true, "40", "500"},
        {"back at once", false, "3", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devsim sim(
            {"--sensors", "300,300,300,300", "--hangup-after", c.hangupAfter, "--come-back-after", c.comeBackAfter});
        ASSERT_TRUE(sim.started());
        Driver driver(xvfb->display(), sim);
        ASSERT_TRUE(sim.waitForLines("ack", 1, kPatienceMs));
        if (c.freeze) {
            driver.signal(SIGSTOP);
            EXPECT_TRUE(sim.waitForLines("back", 1, kPatienceMs));
            driver.signal(SIGCONT);
        }
        EXPECT_TRUE(sim.waitForLines("ack", 2, kPatienceMs)) << "the device that came back is started";
        EXPECT_EQ(driver.process.state(), QProcess::Running);
    }
}

TEST_F(Desktop, TheUsersStartDuringTheAbsenceEndsTheWatching)
{
    Devsim sim({"--sensors", "300,300,300,300", "--hangup-after", "3", "--come-back-after", "5000"});
    ASSERT_TRUE(sim.started());
    Driver driver(xvfb->display(), sim);
    ASSERT_TRUE(waitWindow(true)) << "no tray host: the window is up";
    ASSERT_TRUE(sim.waitForLines("hangup", 1, kPatienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs)) << "the failure is shown";
    ASSERT_EQ(answer(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows(MessageBox).isEmpty(); }, kPatienceMs));
    // The user presses "&Start" while the device is away: that fails and says so.
    ASSERT_EQ(keys(MainWindow, "alt+s"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs));
    ASSERT_EQ(answer(), 0);
    ASSERT_FALSE(sim.hasLine("back")) << "the user was too slow for this test";
    ASSERT_TRUE(sim.waitForLines("back", 1, kPatienceMs));
    // The marker: the user's next Start, on a port map that names a device
    // not there, so that it fails and says so. Had the return started the link
    // behind the user's back, this press would stop it instead, and no box
    // would come.
    writeFile(sim.portMapPath().toStdString(), "COM1=" + sim.folder().toStdString() + "/absent\n");
    ASSERT_EQ(keys(MainWindow, "alt+s"), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windows(MessageBox).isEmpty(); }, kPatienceMs))
        << "no box: the press was a Stop, so the link had been started behind the user's back";
    EXPECT_EQ(sim.countLines("request"), 1u) << "not started behind the user's back";
}

} // namespace
