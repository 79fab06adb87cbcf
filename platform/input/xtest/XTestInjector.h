#pragma once
// Pointer injection on an X11 desktop through the XTEST extension.
//
// Absolute moves: 0..65535 spans the primary screen in device pixels,
//     pixel = origin + round(v * (extent - 1) / 65535)
// so 0 is its first pixel and 65535 its last on both axes. 65535 is odd, so no
// value falls halfway between two pixels. Values outside 0..65535 are clamped.
// The primary screen is the primary monitor as RandR 1.5 describes it (its
// rectangle may span several outputs, or be a part of one). Without one: the
// CRTC of the output that XRandR marks primary; when none is marked (Xvfb marks
// none) or its CRTC is off, the first connected output with an active CRTC, and
// without one the whole X screen. The geometry is read again after RandR
// reports a change, so a new monitor layout holds from the next move on.
//
// Relative moves go by exactly the signed steps: the X server does not put
// XTest motion through its pointer acceleration (measured at every setting).
// Buttons: left is X button 1, right is X button 3; they act where the pointer is.
//
// The injector keeps an X connection of its own (the RandR events it selects
// are then its own to read) and flushes it after every call, so each call
// reaches the server at once and in the order made. With a Qt event loop on
// the thread, or a caller that waits on the connection (watchedByCaller), a
// call never waits for the server: while the server reads nothing (paused,
// stalled) the events wait in order, moves in a row joined into one, and go
// out once its socket takes them again. RandR's notices are read as they
// arrive when the connection is watched, and otherwise before each absolute
// move; a move never waits on the server for them.
//
// A lost connection does not end the program, as Xlib would: this call and
// every later one throw std::runtime_error instead.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/MouseInjection.h"

struct _XDisplay; // Xlib's Display; Xlib's macros stay out of the includers
class QSocketNotifier;

class XTestInjector : public MouseInjector {
public:
    // Connects to `displayName` (empty: the default display). Throws
    // std::runtime_error naming the call that failed.
    explicit XTestInjector(const std::string& displayName);
    ~XTestInjector() override;
    XTestInjector(const XTestInjector&) = delete;
    XTestInjector& operator=(const XTestInjector&) = delete;

    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override;
    void watchedByCaller(bool watched) override;
    Wait waitFor() const override;
    void ready() override;

    // Told each time RandR's notice has made the geometry be read again, on
    // the thread that injects.
    std::function<void()> onLayoutRead;

private:
    // One event not yet handed to the server; pixels, steps or a button.
    struct Pending {
        enum Kind { AbsoluteMove, RelativeMove, ButtonEvent } kind;
        int a; // x, the step dx, or the X button
        int b; // y, the step dy, or 1 for a press
    };

    void queueMotion(Pending::Kind kind, int a, int b);
    bool serverTakesMore() const;
    void send();
    void readRandREvents();
    void watchRandREvents();
    void noticeRandRChanges();
    void closeIfLost();

    _XDisplay* display_ = nullptr;
    int screen_ = 0;
    bool randr_ = false;
    bool connectionLost_ = false;
    ScreenRect primary_;
    std::deque<Pending> pending_;
    std::string failure_;
    bool ending_ = false;                         // the destructor gives what waits a last chance
    bool callerWatches_ = false;                  // the Qt watches below are off meanwhile
    std::unique_ptr<QSocketNotifier> randrWatch_; // goes before the connection
    std::unique_ptr<QSocketNotifier> writeWatch_; // likewise
};

// What XRandR tells of one output: whether a monitor is connected, and the
// rectangle of its CRTC when that is on.
struct OutputState {
    bool connected = false;
    std::optional<ScreenRect> crtc;
};

// What RandR 1.5 tells of one monitor.
struct MonitorState {
    bool primary = false;
    ScreenRect rect;
};

// The primary monitor's rectangle; nothing when none is marked primary.
std::optional<ScreenRect> primaryMonitorRect(const std::vector<MonitorState>& monitors);

// The rectangle absolute moves span: the primary output's CRTC when it is on,
// else the first connected output's with its CRTC on, else the whole screen.
ScreenRect choosePrimaryRect(const std::optional<OutputState>& primary, const std::vector<OutputState>& outputs,
                             const ScreenRect& wholeScreen);

// One axis of an absolute move: `value` 0..65535 onto `extent` pixels from `origin`.
int absoluteToPixel(int32_t value, int origin, int extent);
