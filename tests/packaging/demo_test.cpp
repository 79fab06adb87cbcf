// scripts/demo.sh on a desktop, played by an Xvfb of the test's own: the demo
// runs the driver in a nested X server window of its own, so the simulated
// head and eyes move and click the nested display's pointer while the
// desktop's own pointer neither moves nor clicks.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/X11Program.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would break headers included after.
#include <X11/Xlib.h>
#include <X11/extensions/record.h>

namespace {

namespace fs = std::filesystem;

// Counts the input events that a display's server processes, whoever makes
// them (devices or XTest), through the RECORD extension.
class DeviceEvents {
public:
    explicit DeviceEvents(const std::string& display)
    {
        control_ = XOpenDisplay(display.c_str());
        data_ = XOpenDisplay(display.c_str());
        int major = 0, minor = 0;
        if (control_ == nullptr || data_ == nullptr || !XRecordQueryVersion(control_, &major, &minor))
            throw std::runtime_error("no RECORD extension on " + display);
        XRecordRange* range = XRecordAllocRange();
        range->device_events.first = KeyPress;
        range->device_events.last = MotionNotify;
        XRecordClientSpec clients = XRecordAllClients;
        context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(control_, False);
        if (context_ == 0
            || !XRecordEnableContextAsync(data_, context_, &DeviceEvents::intercept, reinterpret_cast<XPointer>(this)))
            throw std::runtime_error("cannot record the events of " + display);
    }
    ~DeviceEvents()
    {
        XRecordDisableContext(control_, context_);
        XSync(control_, False);
        XRecordFreeContext(control_, context_);
        XCloseDisplay(data_);
        XCloseDisplay(control_);
    }
    DeviceEvents(const DeviceEvents&) = delete;
    DeviceEvents& operator=(const DeviceEvents&) = delete;

    // Takes in what has arrived so far.
    void poll() { XRecordProcessReplies(data_); }

    // Where the pointer is now.
    std::pair<int, int> pointer()
    {
        Window root, child;
        int x = 0, y = 0, wx, wy;
        unsigned mask;
        XQueryPointer(control_, DefaultRootWindow(control_), &root, &child, &x, &y, &wx, &wy, &mask);
        return {x, y};
    }

    int motions = 0, buttonPresses = 0, buttonReleases = 0, keys = 0;

private:
    static void intercept(XPointer self, XRecordInterceptData* d)
    {
        auto* events = reinterpret_cast<DeviceEvents*>(self);
        if (d->category == XRecordFromServer && d->data_len > 0) {
            switch (d->data[0] & 0x7f) {
            case MotionNotify:
                ++events->motions;
                break;
            case ButtonPress:
                ++events->buttonPresses;
                break;
            case ButtonRelease:
                ++events->buttonReleases;
                break;
            default:
                ++events->keys;
            }
        }
        XRecordFreeData(d);
    }

    Display* control_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext context_ = 0;
};

// The names in `folder` that start with `prefix`.
std::set<std::string> namesIn(const std::string& folder, const std::string& prefix = "")
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            names.insert(e.path().filename().string());
    return names;
}

// A running process: its pid and its start time, which tells it apart from a
// later process that reuses the pid.
using ProcessId = std::pair<pid_t, std::string>;

// The parent and the start time of a process from /proc/<pid>/stat.
bool readStat(pid_t pid, pid_t& parent, std::string& started)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos)
        return false;
    std::istringstream fields(line.substr(line.rfind(')') + 2)); // from field 3, the state
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 4)
            parent = static_cast<pid_t>(std::stoi(field));
        if (i == 22)
            started = field;
    }
    return !started.empty();
}

// The processes that descend from `root`.
std::set<ProcessId> descendants(pid_t root)
{
    std::map<pid_t, std::vector<ProcessId>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        pid_t parent = 0;
        std::string started;
        if (name.find_first_not_of("0123456789") == std::string::npos
            && readStat(static_cast<pid_t>(std::stoi(name)), parent, started))
            children[parent].push_back({static_cast<pid_t>(std::stoi(name)), started});
    }
    std::set<ProcessId> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        for (const ProcessId& c : children[p])
            if (found.insert(c).second)
                todo.push_back(c.first);
    }
    return found;
}

bool stillRunning(const ProcessId& process)
{
    pid_t parent = 0;
    std::string started;
    return readStat(process.first, parent, started) && started == process.second;
}

class DemoOnADesktop : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    XvfbServer desktop{1280, 1024};
    QProcess demo;
    std::string output;

    void TearDown() override
    {
        if (demo.state() != QProcess::NotRunning) {
            demo.kill(); // our own child, by its pid
            demo.waitForFinished(10000);
        }
    }

    // The first line of the demo's output that matches `pattern`, waiting for it.
    QRegularExpressionMatch waitForOutput(const QString& pattern)
    {
        const QRegularExpression re(pattern);
        QRegularExpressionMatch m;
        (void)QTest::qWaitFor(
            [&] {
                output += demo.readAllStandardOutput().toStdString();
                m = re.match(QString::fromStdString(output));
                return m.hasMatch() || demo.state() == QProcess::NotRunning;
            },
            30000);
        return m;
    }

    // xdotool on the nested display; its standard output.
    QString xdotool(const std::string& display, const QStringList& args)
    {
        QProcess x;
        x.setProcessEnvironment(x11ProgramEnvironment(display));
        x.start("xdotool", args);
        x.waitForFinished(10000);
        return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
    }
    QString visibleWindow(const std::string& display, const QString& name)
    {
        return xdotool(display, {"search", "--onlyvisible", "--name", name}).section('\n', 0, 0);
    }
};

TEST_F(DemoOnADesktop, SteersTheNestedDisplayAndLeavesTheDesktopsPointerAlone)
{
    ASSERT_TRUE(tmp.isValid());
    const std::string programFolder = fs::path(NALVERO_PROGRAM_PATH).parent_path().string();
    const std::set<std::string> besideTheBuiltProgram = namesIn(programFolder);
    DeviceEvents onDesktop(desktop.display());
    const auto desktopPointer = onDesktop.pointer();

    QProcessEnvironment env = x11ProgramEnvironment(desktop.display());
    env.insert("NALVERO_BUILD_DIR", NALVERO_BUILD_DIR);
    env.insert("HOME", tmp.path());
    env.insert("TMPDIR", tmp.path());
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    demo.start(QStringLiteral(NALVERO_SOURCE_DIR "/scripts/demo.sh"), {});
    ASSERT_TRUE(demo.waitForStarted(5000));

    const QRegularExpressionMatch nested = waitForOutput("nested display (:[0-9]+)");
    ASSERT_TRUE(nested.hasMatch()) << output;
    const std::string inner = nested.captured(1).toStdString();
    ASSERT_TRUE(waitForOutput("listed as COM1").hasMatch()) << output;
    {
        DeviceEvents inside(inner); // closed before the nested server goes
        const auto innerPointer = inside.pointer();

        // The user answers the welcome and presses Start, inside the window.
        QString box, window;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(box = visibleWindow(inner, "^Nalvero$")).isEmpty(); }, 30000))
            << "the welcome of a first run";
        xdotool(inner, {"windowfocus", "--sync", box, "key", "Return"});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !(window = visibleWindow(inner, "^Nalvero driver")).isEmpty(); }, 30000));
        xdotool(inner, {"windowfocus", "--sync", window, "key", "--clearmodifiers", "alt+s"});

        // The simulated head moves the nested pointer; a blink clicks there.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                inside.poll();
                return inside.motions > 10 && inside.buttonPresses > 0 && inside.buttonReleases > 0;
            },
            30000))
            << "motions " << inside.motions << ", presses " << inside.buttonPresses;
        EXPECT_NE(inside.pointer(), innerPointer);
    }

    onDesktop.poll();
    EXPECT_EQ(onDesktop.motions, 0);
    EXPECT_EQ(onDesktop.buttonPresses, 0);
    EXPECT_EQ(onDesktop.buttonReleases, 0);
    EXPECT_EQ(onDesktop.keys, 0);
    EXPECT_EQ(onDesktop.pointer(), desktopPointer);

    // Ending the demo ends what it started and removes its folders.
    const std::set<ProcessId> started = descendants(static_cast<pid_t>(demo.processId()));
    EXPECT_GE(started.size(), 4u) << "the nested server, the tray host, the simulator and the driver";
    demo.terminate(); // our own child, by its pid
    ASSERT_TRUE(demo.waitForFinished(20000));
    auto left = [&] {
        std::set<pid_t> running;
        for (const ProcessId& p : started)
            if (stillRunning(p))
                running.insert(p.first);
        return running;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return left().empty(); }, 10000)) << left().size() << " outlived the demo";
    EXPECT_EQ(namesIn(tmp.path().toStdString(), "nalvero-demo."), std::set<std::string>{})
        << "its temporary folder is gone";
    EXPECT_EQ(namesIn(programFolder), besideTheBuiltProgram) << "nothing written beside the built program";
}

} // namespace
