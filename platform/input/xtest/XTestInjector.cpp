#include "platform/input/xtest/XTestInjector.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <poll.h>
#include <stdexcept>

namespace {

constexpr unsigned int kLeftButton = 1;
constexpr unsigned int kRightButton = 3;
const char* const kConnectionLost = "XFlush failed: the connection to the X server was lost";
constexpr int kLastEventsMs = 2000;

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

// Xlib's handling of a lost connection ends the whole process, which would
// leave the user without a word and the rest of the driver gone. Our own
// connections are only marked lost; any other keeps the handler it had.
XIOErrorHandler previousIOErrorHandler = nullptr;

// Never destroyed: when the X server goes, Qt ends the process with exit()
// from its own thread, and the stream's thread may meet its connection's loss
// while the static destructors run.
std::vector<Display*>& ownConnections()
{
    static auto* const connections = new std::vector<Display*>;
    return *connections;
}

int ioErrorHandler(Display* display)
{
    const std::vector<Display*>& own = ownConnections();
    if (std::find(own.begin(), own.end(), display) != own.end())
        return 0; // the connection's exit handler comes next and marks it lost
    return previousIOErrorHandler ? previousIOErrorHandler(display) : 0;
}

void ownConnection(Display* display)
{
    if (ownConnections().empty())
        previousIOErrorHandler = XSetIOErrorHandler(ioErrorHandler);
    ownConnections().push_back(display);
}

void disownConnection(Display* display)
{
    std::erase(ownConnections(), display);
    if (ownConnections().empty())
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
    if (QAbstractEventDispatcher::instance() != nullptr) {
        writeWatch_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Write);
        writeWatch_->setEnabled(false);
        QObject::connect(writeWatch_.get(), &QSocketNotifier::activated, [this] {
            send();
            closeIfLost();
        });
    }
}

XTestInjector::~XTestInjector()
{
    // What still waits (the releases of the orderly end, made while the
    // server was not reading) is given a moment to go out.
    writeWatch_.reset();
    ending_ = true;
    const QDeadlineTimer deadline(kLastEventsMs);
    while (!pending_.empty() && !connectionLost_) {
        pollfd p{ConnectionNumber(display_), POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
        if (ready == 0 || (ready < 0 && errno != EINTR))
            break;
        if (ready > 0)
            send();
    }
    randrWatch_.reset();
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        disownConnection(display_);
    }
}

// Xlib leaves a connection it lost to the thread that met the loss: closed
// from another thread later (the program's end, after the report stream's
// thread is gone), it would wait on that thread forever. So it is closed
// where the loss is met, at once; nothing uses it after a loss.
void XTestInjector::closeIfLost()
{
    if (!connectionLost_ || display_ == nullptr)
        return;
    pending_.clear();
    XCloseDisplay(display_);
    disownConnection(display_);
    display_ = nullptr;
}

// With an event loop on this thread the connection is watched: what the server
// sends is read when it arrives, not asked for before every move.
void XTestInjector::watchRandREvents()
{
    if (QAbstractEventDispatcher::instance() == nullptr)
        return;
    randrWatch_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(randrWatch_.get(), &QSocketNotifier::activated, [this] {
        readRandREvents();
        closeIfLost();
    });
}

void XTestInjector::noticeRandRChanges()
{
    // Every flush also takes in what the server has sent by then, so the
    // queue holds the notices that came with earlier calls; looking at it
    // costs no system call. Without a watch on the connection, ask.
    if ((!randrWatch_ && !callerWatches_) || XEventsQueued(display_, QueuedAlready) > 0)
        readRandREvents();
}

void XTestInjector::watchedByCaller(bool watched)
{
    callerWatches_ = watched;
    if (randrWatch_)
        randrWatch_->setEnabled(!watched && !connectionLost_);
    if (writeWatch_)
        writeWatch_->setEnabled(!watched && !pending_.empty() && !connectionLost_);
}

MouseInjector::Wait XTestInjector::waitFor() const
{
    if (connectionLost_ || (!randr_ && pending_.empty()))
        return {};
    return {ConnectionNumber(display_), !pending_.empty()};
}

void XTestInjector::ready()
{
    if (randr_)
        readRandREvents();
    send();
    closeIfLost();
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
        if (randrWatch_ && !callerWatches_)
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
            queueMotion(Pending::AbsoluteMove, absoluteToPixel(dx, primary_.x, primary_.width),
                        absoluteToPixel(dy, primary_.y, primary_.height));
        } else {
            queueMotion(Pending::RelativeMove, dx, dy);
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
            pending_.push_back({Pending::ButtonEvent, static_cast<int>(b.button), b.press ? 1 : 0});
    }
    send();
    if (connectionLost_) {
        closeIfLost();
        throw std::runtime_error(kConnectionLost);
    }
    if (!failure_.empty()) {
        std::string failure;
        failure.swap(failure_);
        throw std::runtime_error(failure);
    }
}

// While the server is not reading, moves that wait add up into one: the
// pointer ends where the last of them says, and the buttons keep their place
// between the moves.
void XTestInjector::queueMotion(Pending::Kind kind, int a, int b)
{
    if (!pending_.empty() && pending_.back().kind == kind) {
        Pending& last = pending_.back();
        if (kind == Pending::AbsoluteMove) {
            last.a = a;
            last.b = b;
        } else {
            last.a = static_cast<int>(std::clamp<int64_t>(int64_t{last.a} + a, INT_MIN, INT_MAX));
            last.b = static_cast<int>(std::clamp<int64_t>(int64_t{last.b} + b, INT_MIN, INT_MAX));
        }
        return;
    }
    pending_.push_back({kind, a, b});
}

bool XTestInjector::serverTakesMore() const
{
    pollfd p{ConnectionNumber(display_), POLLOUT, 0};
    // A broken connection counts as ready: the write then tells Xlib so.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

// Hands the waiting events to the server in order. With an event loop, only
// while the connection takes them without waiting: a server that has stopped
// reading (paused, or busy) fills the socket, and a write then would hold up
// the thread that follows the device. What is left is sent once the socket
// takes more.
void XTestInjector::send()
{
    // A batch is far below what a writable socket takes at once.
    constexpr size_t kBatch = 64;
    while (!pending_.empty() && !connectionLost_) {
        if ((writeWatch_ || ending_ || callerWatches_) && !serverTakesMore()) {
            if (writeWatch_ && !callerWatches_)
                writeWatch_->setEnabled(true);
            return;
        }
        for (size_t n = 0; n < kBatch && !pending_.empty(); ++n) {
            const Pending e = pending_.front();
            pending_.pop_front();
            int status = 0;
            const char* call = nullptr;
            switch (e.kind) {
            case Pending::AbsoluteMove:
                status = XTestFakeMotionEvent(display_, screen_, e.a, e.b, CurrentTime);
                call = "XTestFakeMotionEvent";
                break;
            case Pending::RelativeMove:
                status = XTestFakeRelativeMotionEvent(display_, e.a, e.b, CurrentTime);
                call = "XTestFakeRelativeMotionEvent";
                break;
            case Pending::ButtonEvent:
                status = XTestFakeButtonEvent(display_, static_cast<unsigned int>(e.a), e.b != 0 ? True : False,
                                              CurrentTime);
                call = "XTestFakeButtonEvent";
                break;
            }
            if (status == 0 && failure_.empty())
                failure_ = std::string(call) + " failed";
        }
        XFlush(display_);
    }
    if (connectionLost_)
        pending_.clear();
    if (writeWatch_ && !callerWatches_)
        writeWatch_->setEnabled(false);
}
