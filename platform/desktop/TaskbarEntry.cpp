#include "platform/desktop/TaskbarEntry.h"

#include <QGuiApplication>
#include <QWidget>

// Last: Xlib's macros.
#include <X11/Xlib.h>

void askForTaskbarEntry(QWidget* window)
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr || window == nullptr || !window->isWindow())
        return;
    // A message after the map: the window manager manages the window by then,
    // as it handles the map request first.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(window->winId());
    e.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0; // remove
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False));
    e.xclient.data.l[2] = 0;
    e.xclient.data.l[3] = 1; // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display);
#else
    (void)window;
#endif
}
