#pragma once
// Viewable top-level windows that bypass the window manager, as popup menus
// do (a tray host's panel among them), on a display of the test's own.
#include <QRect>

#include <X11/Xlib.h>

#include <vector>

inline std::vector<QRect> viewablePopups(Display* x)
{
    XSync(x, False);
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::vector<QRect> found;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n))
        return found;
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.override_redirect)
            found.emplace_back(a.x, a.y, a.width, a.height);
    }
    if (children)
        XFree(children);
    return found;
}
