/*
 * Takes resizing and maximising out of the functions a window's Motif hints offer, by reading the
 * property from the X server, editing it and writing it back whole. The other fields return as
 * they were read.
 */
#include "platform/widgets/FixedFrame.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The Motif hints' fields and bits.
constexpr long HintsFunctions = 1L << 0;
constexpr long FunctionAll = 1L << 0, FunctionResize = 1L << 1, FunctionMove = 1L << 2, FunctionMinimize = 1L << 3,
               FunctionMaximize = 1L << 4, FunctionClose = 1L << 5;

} // namespace

void offerNoResizing(QWidget* window)
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Tested before winId(), which would otherwise create the native window itself.
    if (x11 == nullptr || x11->display() == nullptr || window->windowHandle() == nullptr)
        return;
    Display* display = x11->display();
    const Window id = static_cast<Window>(window->winId());
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, id, motif, 0, 5, False, motif, &type, &format, &count, &after, &data) != Success)
        return;
    long hints[5] = {0, 0, 0, 0, 0};
    const bool present = type == motif && format == 32 && count == 5 && data != nullptr;
    if (present) {
        // Format 32 comes as longs, whatever their size.
        for (unsigned long i = 0; i < 5; ++i)
            hints[i] = reinterpret_cast<long*>(data)[i];
    }
    // Xlib allocated this buffer, so it is freed before either way out.
    if (data != nullptr)
        XFree(data);
    if (!present)
        return;
    // Without the flag, 1 (all) becomes 62, then 44 below: move, minimise, close. A flagged 33,
    // all but close, becomes 30, then 12.
    long functions = (hints[0] & HintsFunctions) ? hints[1] : FunctionAll;
    if (functions & FunctionAll) // "all but these": spelt out
        functions = (FunctionResize | FunctionMove | FunctionMinimize | FunctionMaximize | FunctionClose) & ~functions;
    functions &= ~(FunctionResize | FunctionMaximize);
    // A repeated call finds its own result and writes nothing.
    if (hints[0] & HintsFunctions && hints[1] == functions)
        return;
    hints[0] |= HintsFunctions;
    hints[1] = functions;
    XChangeProperty(display, id, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    // Xlib buffers requests; this sends the change now.
    XFlush(display);
#else
    (void)window;
#endif
}
