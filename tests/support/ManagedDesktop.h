#pragma once
// A desktop of the test's own with a window manager: an Xvfb, the IceWM
// window manager with its task bar and tray, and an X connection to look at
// the windows' properties.
// Every process is the test's own and is stopped by its pid.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Spawned.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib's macros (None, Bool, Status) would break headers included after.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

struct Area {
    int x, y, width, height;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

class ManagedDesktop {
public:
    // home: a folder of the test's own for the window manager's settings.
    ManagedDesktop(int width, int height, const std::string& home)
    {
        xvfb = std::make_unique<XvfbServer>(width, height);
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        x = XOpenDisplay(xvfb->display().c_str());
        if (x == nullptr)
            throw std::runtime_error("cannot open the test's own display");
        manager = std::make_unique<Spawned>(std::vector<std::string>{"icewm"},
                                            std::vector<std::string>{"DISPLAY=" + xvfb->display(), "HOME=" + home,
                                                                     "XDG_CONFIG_HOME=" + home + "/config",
                                                                     "XDG_CACHE_HOME=" + home + "/cache",
                                                                     "XDG_DATA_HOME=" + home + "/data"});
        if (!waitUntil([&] { return !atoms(DefaultRootWindow(x), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); }))
            throw std::runtime_error("the window manager did not come up");
        // The task bar comes a moment after the manager: a window centred
        // before its room was taken would lie off the free area's centre.
        if (!waitUntil([&] {
                const Area free = workArea();
                return free.height < height || free.width < width;
            }))
            throw std::runtime_error("the window manager's task bar did not take its room");
    }
    ~ManagedDesktop()
    {
        manager.reset();
        if (x != nullptr)
            XCloseDisplay(x);
        xvfb.reset();
    }
    ManagedDesktop(const ManagedDesktop&) = delete;
    ManagedDesktop& operator=(const ManagedDesktop&) = delete;

    // A property of 32-bit items (atoms, windows, cardinals) of a window.
    std::vector<unsigned long> atoms(Window w, const char* property, Atom type = XA_ATOM)
    {
        std::vector<unsigned long> items;
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, w, XInternAtom(x, property, False), 0, 64, False, type, &actual, &format, &count,
                               &after, &data)
                == Success
            && data != nullptr && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
        if (data)
            XFree(data);
        return items;
    }

    std::vector<std::string> atomNames(Window w, const char* property)
    {
        std::vector<std::string> names;
        for (unsigned long a : atoms(w, property)) {
            char* name = XGetAtomName(x, a);
            names.emplace_back(name ? name : "");
            if (name)
                XFree(name);
        }
        return names;
    }

    // Where a client window lies on the screen, its frame around it as the
    // window manager says (_NET_FRAME_EXTENTS: left, right, top, bottom).
    struct Placement {
        int x, y, width, height;      // the client area
        int left, right, top, bottom; // the frame round it
        int frameCentreX() const { return x - left + (left + width + right) / 2; }
        int frameCentreY() const { return y - top + (top + height + bottom) / 2; }
    };
    Placement placement(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(x, w, &a);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
        const std::vector<unsigned long> e = atoms(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        if (e.size() != 4)
            return {rx, ry, a.width, a.height, 0, 0, 0, 0};
        return {rx, ry, a.width, a.height, int(e[0]), int(e[1]), int(e[2]), int(e[3])};
    }

    // The free area of the screen, beside the task bar.
    Area workArea()
    {
        const std::vector<unsigned long> a = atoms(DefaultRootWindow(x), "_NET_WORKAREA", XA_CARDINAL);
        if (a.size() < 4)
            return {0, 0, DisplayWidth(x, 0), DisplayHeight(x, 0)};
        return {int(a[0]), int(a[1]), int(a[2]), int(a[3])};
    }

    template <typename Condition>
    bool waitUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::unique_ptr<XvfbServer> xvfb;
    std::unique_ptr<Spawned> manager;
    Display* x = nullptr;
};
