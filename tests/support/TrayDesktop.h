#pragma once
// A desktop of the test's own for the tray: an Xvfb, the trayer tray host and
// an X connection that finds the embedded icon and clicks it through XTest.
// Every process is the test's own and is stopped by its pid.
#include <chrono>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would break headers included after.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

class Spawned {
public:
    // argv[0] is looked up on PATH; extraEnv entries are NAME=value. Open
    // descriptors without close-on-exec are inherited.
    explicit Spawned(std::vector<std::string> argv, std::vector<std::string> extraEnv = {})
    {
        std::vector<std::string> env = std::move(extraEnv);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const std::string& x : env)
                overridden = overridden || x.substr(0, x.find('=')) == name;
            if (!overridden)
                env.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": error " + std::to_string(failed));
        }
    }
    ~Spawned() { stop(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

struct Point {
    int x, y;
};

class TrayDesktop {
public:
    TrayDesktop()
    {
        xvfb = std::make_unique<XvfbServer>(800, 600);
        // Windows come and go while the test looks at the tree; a request on
        // one that just went is not a failure.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        x = XOpenDisplay(xvfb->display().c_str());
        if (x == nullptr)
            throw std::runtime_error("cannot open the test's own display");
        xembedInfo = XInternAtom(x, "_XEMBED_INFO", False);
        startTrayHost();
    }
    ~TrayDesktop()
    {
        trayHost.reset();
        if (x != nullptr)
            XCloseDisplay(x);
        xvfb.reset();
    }
    TrayDesktop(const TrayDesktop&) = delete;
    TrayDesktop& operator=(const TrayDesktop&) = delete;

    void startTrayHost()
    {
        trayHost = std::make_unique<Spawned>(std::vector<std::string>{"trayer", "--edge", "bottom"},
                                             std::vector<std::string>{"DISPLAY=" + xvfb->display(), "NO_AT_BRIDGE=1"});
    }

    // The centre of the icon window that a tray host has embedded: the one
    // client window carrying _XEMBED_INFO that is viewable inside another
    // window, not at the top level.
    std::optional<Point> embeddedIcon()
    {
        XSync(x, False);
        std::optional<Point> found;
        walk(DefaultRootWindow(x), DefaultRootWindow(x), found);
        return found;
    }

    void walk(Window w, Window root, std::optional<Point>& found)
    {
        Window r, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(x, w, &r, &parent, &children, &n))
            return;
        for (unsigned i = 0; i < n && !found; ++i) {
            const Window c = children[i];
            XWindowAttributes a;
            if (!XGetWindowAttributes(x, c, &a))
                continue;
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            const bool embedded = w != root && a.map_state == IsViewable &&
                                  XGetWindowProperty(x, c, xembedInfo, 0, 2, False, AnyPropertyType, &type, &format,
                                                     &count, &after, &data) == Success &&
                                  type != None;
            if (data)
                XFree(data);
            if (embedded) {
                int rx, ry;
                Window child;
                XTranslateCoordinates(x, c, root, a.width / 2, a.height / 2, &rx, &ry, &child);
                found = Point{rx, ry};
            } else {
                walk(c, root, found);
            }
        }
        if (children)
            XFree(children);
    }

    template <typename Condition>
    bool waitUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The icon's centre once it is in the tray; nothing when it never comes.
    std::optional<Point> waitForIcon()
    {
        std::optional<Point> at;
        waitUntil([&] { return (at = embeddedIcon()).has_value(); });
        return at;
    }

    void click(Point at, unsigned button, int times = 1)
    {
        XTestFakeMotionEvent(x, -1, at.x, at.y, CurrentTime);
        for (int i = 0; i < times; ++i) {
            XTestFakeButtonEvent(x, button, True, CurrentTime);
            XTestFakeButtonEvent(x, button, False, CurrentTime);
        }
        XSync(x, False);
    }

    static constexpr std::chrono::seconds kPatience{20};

    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<Spawned> trayHost;
    Display* x = nullptr;
    Atom xembedInfo = None;
};
