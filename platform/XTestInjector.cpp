#include "platform/XTestInjector.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

constexpr unsigned int kLeftButton = 1;
constexpr unsigned int kRightButton = 3;
const char* const kConnectionLost = "XFlush failed: the connection to the X server was lost";

struct ResourcesFree {
    void operator()(XRRScreenResources* p) const { XRRFreeScreenResources(p); }
};
struct OutputFree {
    void operator()(XRROutputInfo* p) const { XRRFreeOutputInfo(p); }
};
struct CrtcFree {
    void operator()(XRRCrtcInfo* p) const { XRRFreeCrtcInfo(p); }
};

// The CRTC's rectangle when it shows something. Its width and height already
// account for rotation.
std::optional<ScreenRect> activeCrtc(Display* display, XRRScreenResources* resources, RRCrtc crtc)
{
    if (crtc == None)
        return std::nullopt;
    std::unique_ptr<XRRCrtcInfo, CrtcFree> info(XRRGetCrtcInfo(display, resources, crtc));
    if (!info || info->mode == None || info->width == 0 || info->height == 0)
        return std::nullopt;
    return ScreenRect{info->x, info->y, static_cast<int>(info->width), static_cast<int>(info->height)};
}

std::optional<OutputState> outputState(Display* display, XRRScreenResources* resources, RROutput output)
{
    std::unique_ptr<XRROutputInfo, OutputFree> info(XRRGetOutputInfo(display, resources, output));
    if (!info)
        return std::nullopt; // gone meanwhile; RandR will tell again
    return OutputState{info->connection == RR_Connected, activeCrtc(display, resources, info->crtc)};
}

struct MonitorsFree {
    void operator()(XRRMonitorInfo* p) const { XRRFreeMonitors(p); }
};

// RandR 1.5's monitors, which may span several outputs (tiled displays) or
// share one (xrandr --setmonitor); the server must know the request.
std::vector<MonitorState> monitorStates(Display* display, Window root)
{
    int major = 0, minor = 0;
    if (!XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5))
        return {};
    int count = 0;
    std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(XRRGetMonitors(display, root, True, &count));
    std::vector<MonitorState> states;
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo& m = monitors.get()[i];
        states.push_back({m.primary != 0, ScreenRect{m.x, m.y, m.width, m.height}});
    }
    return states;
}

ScreenRect primaryScreenRect(Display* display, int screen, bool randr)
{
    const ScreenRect whole{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    if (!randr)
        return whole;
    const Window root = RootWindow(display, screen);
    if (const std::optional<ScreenRect> monitor = primaryMonitorRect(monitorStates(display, root)))
        return *monitor;
    // The current resources: no probing of the outputs, which can take long.
    std::unique_ptr<XRRScreenResources, ResourcesFree> resources(XRRGetScreenResourcesCurrent(display, root));
    if (!resources)
        return whole;
    std::optional<OutputState> primary;
    if (const RROutput id = XRRGetOutputPrimary(display, root); id != None)
        primary = outputState(display, resources.get(), id);
    std::vector<OutputState> outputs;
    for (int i = 0; i < resources->noutput; ++i) {
        if (auto state = outputState(display, resources.get(), resources->outputs[i]))
            outputs.push_back(*state);
    }
    return choosePrimaryRect(primary, outputs, whole);
}

void check(int status, const char* call)
{
    if (status == 0)
        throw std::runtime_error(std::string(call) + " failed");
}

// Xlib's handling of a lost connection ends the whole process, which would
// leave the user without a word and the rest of the driver gone. Our own
// connections are only marked lost; any other keeps the handler it had.
XIOErrorHandler previousIOErrorHandler = nullptr;
std::vector<Display*> ownConnections;

int ioErrorHandler(Display* display)
{
    if (std::find(ownConnections.begin(), ownConnections.end(), display) != ownConnections.end())
        return 0; // the connection's exit handler comes next and marks it lost
    return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

void ownConnection(Display* display)
{
    if (ownConnections.empty())
        previousIOErrorHandler = XSetIOErrorHandler(ioErrorHandler);
    ownConnections.push_back(display);
}

void disownConnection(Display* display)
{
    std::erase(ownConnections, display);
    if (ownConnections.empty())
        XSetIOErrorHandler(previousIOErrorHandler);
}

} // namespace

std::optional<ScreenRect> primaryMonitorRect(const std::vector<MonitorState>& monitors)
{
    for (const MonitorState& monitor : monitors) {
        if (monitor.primary && monitor.rect.width > 0 && monitor.rect.height > 0)
            return monitor.rect;
    }
    return std::nullopt;
}

ScreenRect choosePrimaryRect(const std::optional<OutputState>& primary, const std::vector<OutputState>& outputs,
                             const ScreenRect& wholeScreen)
{
    if (primary && primary->crtc)
        return *primary->crtc;
    for (const OutputState& output : outputs) {
        if (output.connected && output.crtc)
            return *output.crtc;
    }
    return wholeScreen;
}

int absoluteToPixel(int32_t value, int origin, int extent)
{
    const int64_t v = std::clamp<int32_t>(value, 0, 65535);
    const int64_t span = std::max(extent, 1) - 1;
    // Round to nearest; there are no ties (see the header).
    return origin + static_cast<int>((2 * v * span + 65535) / (2 * 65535));
}

XTestInjector::XTestInjector(const std::string& displayName)
{
    display_ = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display_ == nullptr) {
        const char* shown = XDisplayName(displayName.empty() ? nullptr : displayName.c_str());
        throw std::runtime_error(std::string("XOpenDisplay(\"") + (shown ? shown : "") + "\") failed");
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display_);
        throw std::runtime_error("XTestQueryExtension failed: the X server has no XTEST extension");
    }
    ownConnection(display_);
    XSetIOErrorExitHandler(
        display_, [](Display*, void* injector) { static_cast<XTestInjector*>(injector)->connectionLost_ = true; },
        this);
    screen_ = DefaultScreen(display_);
    randr_ = XRRQueryExtension(display_, &eventBase, &errorBase) != 0;
    if (randr_) {
        // Only these events come on this connection; any of them means "read the geometry again".
        XRRSelectInput(display_, RootWindow(display_, screen_),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    primary_ = primaryScreenRect(display_, screen_, randr_);
    if (randr_)
        watchRandREvents();
}

XTestInjector::~XTestInjector()
{
    randrWatch_.reset();
    XCloseDisplay(display_);
    disownConnection(display_);
}

// With an event loop on this thread the connection is watched: what the server
// sends is read when it arrives, not asked for before every move.
void XTestInjector::watchRandREvents()
{
    if (QAbstractEventDispatcher::instance() == nullptr)
        return;
    randrWatch_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(randrWatch_.get(), &QSocketNotifier::activated, [this] { readRandREvents(); });
}

void XTestInjector::noticeRandRChanges()
{
    // Every flush also takes in what the server has sent by then, so the
    // queue holds the notices that came with earlier calls; looking at it
    // costs no system call. Without a watch on the connection, ask.
    if (!randrWatch_ || XEventsQueued(display_, QueuedAlready) > 0)
        readRandREvents();
}

void XTestInjector::readRandREvents()
{
    bool changed = false;
    // QueuedAfterReading reads what the server has sent without waiting for more.
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        XRRUpdateConfiguration(&event); // keeps DisplayWidth/DisplayHeight current
        changed = true;
    }
    if (connectionLost_) {
        // A closed connection reads as always ready.
        if (randrWatch_)
            randrWatch_->setEnabled(false);
        return;
    }
    if (changed) {
        primary_ = primaryScreenRect(display_, screen_, randr_);
        if (onLayoutRead)
            onLayoutRead();
    }
}

void XTestInjector::mouse_event(uint32_t flags, int32_t dx, int32_t dy)
{
    if (connectionLost_)
        throw std::runtime_error(kConnectionLost);
    if (flags & MOUSEEVENTF_MOVE) {
        if (flags & MOUSEEVENTF_ABSOLUTE) {
            if (randr_)
                noticeRandRChanges();
            check(XTestFakeMotionEvent(display_, screen_, absoluteToPixel(dx, primary_.x, primary_.width),
                                       absoluteToPixel(dy, primary_.y, primary_.height), CurrentTime),
                  "XTestFakeMotionEvent");
        } else {
            check(XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime), "XTestFakeRelativeMotionEvent");
        }
    }
    struct ButtonFlag {
        uint32_t flag;
        unsigned int button;
        bool press;
    };
    static constexpr ButtonFlag kButtons[] = {
        {MOUSEEVENTF_LEFTDOWN, kLeftButton, true},
        {MOUSEEVENTF_LEFTUP, kLeftButton, false},
        {MOUSEEVENTF_RIGHTDOWN, kRightButton, true},
        {MOUSEEVENTF_RIGHTUP, kRightButton, false},
    };
    for (const ButtonFlag& b : kButtons) {
        if (flags & b.flag)
            check(XTestFakeButtonEvent(display_, b.button, b.press ? True : False, CurrentTime),
                  "XTestFakeButtonEvent");
    }
    XFlush(display_);
    if (connectionLost_)
        throw std::runtime_error(kConnectionLost);
}
