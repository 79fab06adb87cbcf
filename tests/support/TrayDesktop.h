#pragma once
// A desktop of the test's own for the tray: an Xvfb, the trayer tray host and
// an X connection that finds the embedded icon and clicks it through XTest.
// Every process is the test's own and is stopped by its pid.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/Spawned.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would break headers included after.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

struct Point {
    int x, y;
};

class TrayDesktop {
public:
    explicit TrayDesktop(bool withTrayHost = true, int width = 800, int height = 600,
                         const std::vector<std::string>& serverOptions = {})
    {
        xvfb = std::make_unique<XvfbServer>(width, height, serverOptions);
        // Windows come and go while the test looks at the tree; a request on
        // one that just went is not a failure.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        x = XOpenDisplay(xvfb->display().c_str());
        if (x == nullptr)
            throw std::runtime_error("cannot open the test's own display");
        xembedInfo = XInternAtom(x, "_XEMBED_INFO", False);
        traySelection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
        if (withTrayHost)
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

    // Starts the tray host and waits until it owns the tray selection, so a
    // program started next finds a notification area.
    void startTrayHost()
    {
        trayHost = std::make_unique<Spawned>(std::vector<std::string>{"trayer", "--edge", "bottom"},
                                             std::vector<std::string>{"DISPLAY=" + xvfb->display(), "NO_AT_BRIDGE=1"});
        if (!waitUntil([&] { return trayHostPresent(); }))
            throw std::runtime_error("trayer did not take the tray selection");
    }

    void stopTrayHost()
    {
        trayHost.reset();
        if (!waitUntil([&] { return !trayHostPresent(); }))
            throw std::runtime_error("the tray selection kept its owner");
    }

    bool trayHostPresent() { return XGetSelectionOwner(x, traySelection) != None; }

    // The X server's mouse buttons held down (Button1Mask 0x100, Button3Mask 0x400).
    unsigned int buttonMask()
    {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }

    Point pointer()
    {
        Window root, child;
        int rx = -1, ry = -1, wx, wy;
        unsigned int mask = 0;
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    // What a window manager sends when the user clicks the close box.
    void closeBox(Window window)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &e);
        XSync(x, False);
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
            const bool embedded = w != root && a.map_state == IsViewable
                                  && XGetWindowProperty(x, c, xembedInfo, 0, 2, False, AnyPropertyType, &type, &format,
                                                        &count, &after, &data)
                                         == Success
                                  && type != None;
            if (data)
                XFree(data);
            if (embedded) {
                int rx, ry;
                Window child;
                XTranslateCoordinates(x, c, root, a.width / 2, a.height / 2, &rx, &ry, &child);
                found = Point{rx, ry};
                iconWindow = c;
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

    // The deepest window under the pointer, as the X server would deliver a press.
    Window windowUnderPointer()
    {
        Window under = DefaultRootWindow(x);
        for (;;) {
            Window root, child = None;
            int rx, ry, wx, wy;
            unsigned int mask;
            if (!XQueryPointer(x, under, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
                return under;
            under = child;
        }
    }

    // Clicks the icon in the tray. A tray host lays its icons out again after
    // it has embedded one, so a place taken before the press may already be
    // the panel's: the press goes out only once the pointer is over the icon.
    bool clickIcon(unsigned button, int times = 1)
    {
        return waitUntil([&] {
            const std::optional<Point> at = embeddedIcon();
            if (!at)
                return false;
            XTestFakeMotionEvent(x, -1, at->x, at->y, CurrentTime);
            XSync(x, False);
            if (windowUnderPointer() != iconWindow)
                return false;
            for (int i = 0; i < times; ++i) {
                XTestFakeButtonEvent(x, button, True, CurrentTime);
                XTestFakeButtonEvent(x, button, False, CurrentTime);
            }
            XSync(x, False);
            return true;
        });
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
    Window iconWindow = None; // the icon's window, as embeddedIcon() last found it
    Atom traySelection = None;
};
