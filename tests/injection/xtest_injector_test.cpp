// The XTest backend against an Xvfb of the test's own. The test watches the
// pointer and its window's button events over a connection of its own, so the
// injector's calls must reach the server by themselves (flushed, in order).
#include <gtest/gtest.h>

#include "platform/input/xtest/XTestInjector.h"
#include "tests/support/XvfbServer.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <poll.h>
#include <thread>
#include <vector>

// After gtest: Xlib's macros (None, Bool, Status) would clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(5);

struct Point {
    int x;
    int y;
    bool operator==(const Point&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Point& p)
{
    return os << "(" << p.x << ", " << p.y << ")";
}

// The test's own client of the server.
class XClient {
public:
    explicit XClient(const std::string& name) : display(XOpenDisplay(name.c_str()))
    {
        if (display == nullptr)
            throw std::runtime_error("cannot open " + name);
        root = DefaultRootWindow(display);
    }
    ~XClient() { XCloseDisplay(display); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    Point pointer() const
    {
        Window rootReturn, child;
        int rx = -1, ry = -1, wx, wy;
        unsigned int mask;
        XQueryPointer(display, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    // Puts the pointer somewhere known before a call is checked.
    void park(Point p) const
    {
        XTestFakeMotionEvent(display, DefaultScreen(display), p.x, p.y, CurrentTime);
        XSync(display, False);
    }

    // Waits until the pointer is at `expected`; returns where it was last seen.
    Point waitForPointer(Point expected) const
    {
        const auto deadline = Clock::now() + kTimeout;
        Point seen = pointer();
        while (!(seen == expected) && Clock::now() < deadline)
            seen = pointer();
        return seen;
    }

    std::optional<XEvent> nextEvent() const
    {
        const auto deadline = Clock::now() + kTimeout;
        while (XPending(display) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
        }
        XEvent event;
        XNextEvent(display, &event);
        return event;
    }

    Display* display;
    Window root;
};

// An absolute move and the pixel it must land on.
struct Move {
    int32_t dx, dy;
    Point pixel;
};

struct ScreenCase {
    int width;
    int height;
    Point park; // away from every expected pixel
    std::vector<Move> absolute;
};

void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.width << "x" << c.height;
}

// pixel = round(v * (extent - 1) / 65535); 32767 and 32768 fall on either side
// of a half, so truncation or an extent not less one shows.
const ScreenCase kScreens[] = {
    {1024,
     768,
     {342, 257},
     {{0, 0, {0, 0}},
      {65535, 65535, {1023, 767}},
      {32767, 32768, {511, 384}},
      {32768, 32767, {512, 383}},
      {65535, 0, {1023, 0}},
      {0, 65535, {0, 767}},
      {16384, 49152, {256, 575}},
      {1, 65534, {0, 767}}}},
    {1920,
     1080,
     {641, 361},
     {{0, 0, {0, 0}},
      {65535, 65535, {1919, 1079}},
      {32767, 32768, {959, 540}},
      {32768, 32767, {960, 539}},
      {65535, 0, {1919, 0}},
      {0, 65535, {0, 1079}},
      {16384, 49152, {480, 809}},
      {1, 65534, {0, 1079}}}},
};

class XTestOnXvfb : public ::testing::TestWithParam<ScreenCase> {
protected:
    XTestOnXvfb()
        : server_(GetParam().width, GetParam().height), client_(server_.display()), injector_(server_.display())
    {
    }

    XvfbServer server_;
    XClient client_;
    XTestInjector injector_;
};

TEST_P(XTestOnXvfb, AbsoluteMovesLandOnThePixel)
{
    const ScreenCase& screen = GetParam();
    for (const auto& move : screen.absolute) {
        SCOPED_TRACE(::testing::Message() << "absolute (" << move.dx << ", " << move.dy << ")");
        ASSERT_NE(screen.park, move.pixel);
        client_.park(screen.park);
        injector_.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, move.dx, move.dy);
        EXPECT_EQ(client_.waitForPointer(move.pixel), move.pixel);
    }
}

TEST_P(XTestOnXvfb, RelativeMovesGoByTheStepWhateverTheAcceleration)
{
    const ScreenCase& screen = GetParam();
    // The server's pointer acceleration (numerator/denominator, threshold)
    // does not apply to XTest motion: off, the default, and a strong one.
    struct Acceleration {
        int numerator, denominator, threshold;
    };
    for (const Acceleration a : {Acceleration{1, 1, 0}, Acceleration{2, 1, 4}, Acceleration{10, 1, 1}}) {
        SCOPED_TRACE(::testing::Message()
                     << "acceleration " << a.numerator << "/" << a.denominator << " above " << a.threshold);
        XChangePointerControl(client_.display, True, True, a.numerator, a.denominator, a.threshold);
        XSync(client_.display, False);
        Point at{screen.width / 2, screen.height / 2};
        client_.park(at);
        // Cumulative: a step of (0, 0) that moved anything would show in the next one.
        const Point steps[] = {{37, -23}, {-150, 90}, {0, 0}, {1, 1}, {-1, 0}, {400, -300}};
        for (const Point& step : steps) {
            SCOPED_TRACE(::testing::Message() << "relative " << step);
            injector_.mouse_event(MOUSEEVENTF_MOVE, step.x, step.y);
            at = {at.x + step.x, at.y + step.y};
            EXPECT_EQ(client_.waitForPointer(at), at);
        }
    }
}

TEST_P(XTestOnXvfb, ButtonsReachAWindowInOrderWherePointerIs)
{
    const ScreenCase& screen = GetParam();
    Display* d = client_.display;
    const Window window = XCreateSimpleWindow(d, client_.root, 0, 0, static_cast<unsigned>(screen.width),
                                              static_cast<unsigned>(screen.height), 0, 0, 0);
    XSelectInput(d, window, ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(d, window);
    for (;;) {
        const auto e = client_.nextEvent();
        ASSERT_TRUE(e.has_value()) << "the window was not mapped";
        if (e->type == MapNotify)
            break;
    }

    const Point at{screen.width / 4, screen.height / 3};
    client_.park(at);
    // Both buttons, then a double click as the eye buttons send it.
    const uint32_t calls[] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP,
                              MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN,  MOUSEEVENTF_LEFTUP};
    for (uint32_t flags : calls)
        injector_.mouse_event(flags, 0, 0);

    struct Seen {
        int type;
        unsigned int button;
        Point at;
    };
    const std::vector<Seen> expected = {
        {ButtonPress, 1, at}, {ButtonRelease, 1, at}, {ButtonPress, 3, at}, {ButtonRelease, 3, at},
        {ButtonPress, 1, at}, {ButtonRelease, 1, at}, {ButtonPress, 1, at}, {ButtonRelease, 1, at},
    };
    std::vector<Seen> seen;
    while (seen.size() < expected.size()) {
        const auto e = client_.nextEvent();
        if (!e)
            break;
        ASSERT_TRUE(e->type == ButtonPress || e->type == ButtonRelease) << "event type " << e->type;
        EXPECT_EQ(e->xbutton.window, window);
        seen.push_back({e->type, e->xbutton.button, {e->xbutton.x_root, e->xbutton.y_root}});
    }
    EXPECT_EQ(seen.size(), expected.size()) << "button events seen";
    for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
        EXPECT_EQ(seen[i].type, expected[i].type) << "event " << i;
        EXPECT_EQ(seen[i].button, expected[i].button) << "event " << i;
        EXPECT_EQ(seen[i].at, expected[i].at) << "event " << i;
    }
    XSync(d, False);
    EXPECT_EQ(XPending(d), 0) << "more events followed";
    EXPECT_EQ(client_.pointer(), at);
}

std::string screenName(const ::testing::TestParamInfo<ScreenCase>& info)
{
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

INSTANTIATE_TEST_SUITE_P(Screens, XTestOnXvfb, ::testing::ValuesIn(kScreens), screenName);

// Which rectangle absolute moves span, set up through RandR on a 1024x768 Xvfb.
// Xvfb has one output, "screen", and marks none primary. RandR keeps the
// pointer on the CRTCs, so a corner alone cannot tell a wrong origin or extent
// from the right one: the middle values do.
class XTestRandR : public ::testing::Test {
protected:
    XTestRandR() : server_(1024, 768), client_(server_.display())
    {
        resources_ = XRRGetScreenResourcesCurrent(client_.display, client_.root);
        if (resources_ == nullptr || resources_->noutput < 1 || resources_->ncrtc < 1)
            throw std::runtime_error("Xvfb offers no RandR output");
    }
    ~XTestRandR() override { XRRFreeScreenResources(resources_); }

    // Shows the output on its CRTC at (x, y) in a mode of the given size.
    void showOutputAt(int x, int y, unsigned int width, unsigned int height)
    {
        XRRModeInfo mode;
        std::memset(&mode, 0, sizeof mode);
        std::string name = "nalvero-" + std::to_string(width) + "x" + std::to_string(height);
        mode.width = width;
        mode.height = height;
        mode.dotClock = 60ul * (width + 160) * (height + 45);
        mode.hTotal = width + 160;
        mode.vTotal = height + 45;
        mode.name = name.data();
        mode.nameLength = static_cast<unsigned int>(name.size());
        const RRMode id = XRRCreateMode(client_.display, client_.root, &mode);
        XRRAddOutputMode(client_.display, resources_->outputs[0], id);
        ASSERT_EQ(XRRSetCrtcConfig(client_.display, resources_, resources_->crtcs[0], CurrentTime, x, y, id,
                                   RR_Rotate_0, resources_->outputs, 1),
                  RRSetConfigSuccess);
        XSync(client_.display, False);
    }

    void turnCrtcOff()
    {
        ASSERT_EQ(XRRSetCrtcConfig(client_.display, resources_, resources_->crtcs[0], CurrentTime, 0, 0, None,
                                   RR_Rotate_0, nullptr, 0),
                  RRSetConfigSuccess);
        XSync(client_.display, False);
    }

    void markPrimary()
    {
        XRRSetOutputPrimary(client_.display, client_.root, resources_->outputs[0]);
        XSync(client_.display, False);
    }

    void expectMoves(XTestInjector& injector, Point park, const std::vector<Move>& moves)
    {
        for (const Move& move : moves) {
            SCOPED_TRACE(::testing::Message() << "absolute (" << move.dx << ", " << move.dy << ")");
            client_.park(park);
            injector.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, move.dx, move.dy);
            EXPECT_EQ(client_.waitForPointer(move.pixel), move.pixel);
        }
    }

    XvfbServer server_;
    XClient client_;
    XRRScreenResources* resources_ = nullptr;
};

// The output 640x480 at (100, 50) of the 1024x768 screen.
const std::vector<Move> kOffsetOutput = {
    {0, 0, {100, 50}},
    {65535, 65535, {739, 529}},
    {32768, 32768, {420, 290}},
    {16384, 49152, {260, 409}},
};

TEST_F(XTestRandR, NoPrimaryTakesTheFirstConnectedOutputWithACrtc)
{
    showOutputAt(100, 50, 640, 480);
    XTestInjector injector(server_.display());
    expectMoves(injector, {500, 300}, kOffsetOutput);
}

TEST_F(XTestRandR, PrimaryOutputIsTaken)
{
    showOutputAt(100, 50, 640, 480);
    markPrimary();
    XTestInjector injector(server_.display());
    expectMoves(injector, {500, 300}, kOffsetOutput);
}

TEST_F(XTestRandR, NoActiveCrtcTakesTheWholeScreen)
{
    markPrimary();
    turnCrtcOff();
    XTestInjector injector(server_.display());
    expectMoves(injector, {500, 300}, {{0, 0, {0, 0}}, {65535, 65535, {1023, 767}}, {32767, 32768, {511, 384}}});
}

TEST_F(XTestRandR, ALayoutChangeHoldsFromTheNextMoves)
{
    XTestInjector injector(server_.display());
    expectMoves(injector, {500, 300}, {{32768, 32768, {512, 384}}});

    showOutputAt(100, 50, 640, 480);
    // RandR's notice reaches the injector's connection at its own pace.
    const Point middle{420, 290};
    const auto deadline = Clock::now() + kTimeout;
    Point seen{};
    do {
        injector.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 32768, 32768);
        seen = client_.pointer();
    } while (!(seen == middle) && Clock::now() < deadline);
    EXPECT_EQ(seen, middle);
    expectMoves(injector, {500, 300}, kOffsetOutput);
}

// RandR 1.5 monitors, as docking stations, tiled displays and xrandr
// --setmonitor make them: 1280x1024 on the left and the primary 1920x1080 on
// its right, both on the one output of a 3200x1080 Xvfb. The moves land on the
// primary monitor's pixels, not on the whole screen's.
TEST(XTestMonitors, MovesSpanThePrimaryMonitor)
{
    XvfbServer server(3200, 1080);
    XClient client(server.display());
    const auto addMonitor = [&](const char* name, bool primary, ScreenRect r) {
        XRRMonitorInfo* m = XRRAllocateMonitor(client.display, 0);
        m->name = XInternAtom(client.display, name, False);
        m->primary = primary ? True : False;
        m->x = r.x;
        m->y = r.y;
        m->width = r.width;
        m->height = r.height;
        m->mwidth = r.width / 4;
        m->mheight = r.height / 4;
        XRRSetMonitor(client.display, client.root, m);
        XRRFreeMonitors(m);
    };
    addMonitor("NALVERO-LEFT", false, {0, 0, 1280, 1024});
    addMonitor("NALVERO-RIGHT", true, {1280, 0, 1920, 1080});
    XSync(client.display, False);

    XTestInjector injector(server.display());
    const Move moves[] = {
        {0, 0, {1280, 0}},
        {65535, 65535, {3199, 1079}},
        {32768, 32768, {2240, 540}},
        {16384, 49152, {1760, 809}},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(::testing::Message() << "absolute (" << move.dx << ", " << move.dy << ")");
        client.park({100, 100});
        injector.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, move.dx, move.dy);
        EXPECT_EQ(client.waitForPointer(move.pixel), move.pixel);
    }
}

// With an event loop on the thread, as in the program, the notice is read when
// it arrives, with no move in between: the first move after it is right.
TEST_F(XTestRandR, WithAnEventLoopTheNoticeIsReadWhenItArrives)
{
    int argc = 1;
    char name[] = "xtest_injector_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    XTestInjector injector(server_.display());
    int reads = 0;
    injector.onLayoutRead = [&] { ++reads; };
    expectMoves(injector, {500, 300}, {{32768, 32768, {512, 384}}});

    showOutputAt(100, 50, 640, 480);
    const auto deadline = Clock::now() + kTimeout;
    while (reads == 0 && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GT(reads, 0) << "the notice was not read while the event loop ran";
    expectMoves(injector, {500, 300}, kOffsetOutput);
}

// The X server going away (or killing the injector's client) is an error the
// driver reports, not the end of the program, with or without an event loop
// watching the connection; every later call says so again.
TEST(XTestConnection, ALostConnectionIsAnErrorNotTheEnd)
{
    for (const bool withEventLoop : {false, true}) {
        SCOPED_TRACE(withEventLoop ? "with an event loop" : "without an event loop");
        int argc = 1;
        char name[] = "xtest_injector_test";
        char* argv[] = {name, nullptr};
        std::optional<QCoreApplication> application;
        if (withEventLoop)
            application.emplace(argc, argv);
        auto server = std::make_unique<XvfbServer>(640, 480);
        XTestInjector injector(server->display());
        injector.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 100, 100);
        server.reset(); // stopped, and waited for
        if (withEventLoop) {
            // The watch meets the closed connection first.
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        for (int call = 0; call < 3; ++call) {
            try {
                injector.mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 200, 200);
                ADD_FAILURE() << "call " << call << " did not fail";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "XFlush failed: the connection to the X server was lost");
            }
        }
    }
}

// The report stream's thread injects and meets the loss; the injector is
// then ended on the main thread, at the program's end. Xlib leaves a lost
// connection to the thread that met the loss, so the injector closes it
// there: the end must not wait for a thread that is gone.
TEST(XTestConnection, AConnectionLostOnAnotherThreadIsClosedThereAndTheEndDoesNotWait)
{
    for (const char* where : {"a move", "the connection's own notice"}) {
        SCOPED_TRACE(where);
        auto server = std::make_unique<XvfbServer>(640, 480);
        auto injector = std::make_unique<XTestInjector>(server->display());
        injector->mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 100, 100);
        injector->watchedByCaller(true);
        server.reset(); // stopped, and waited for
        std::string failure;
        std::thread stream([&, byMove = std::string(where) == "a move"] {
            if (!byMove)
                injector->ready(); // the thread's wait saw the connection ready: it reads, and meets the end
            try {
                injector->mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 200, 200);
            } catch (const std::runtime_error& e) {
                failure = e.what();
            }
        });
        stream.join();
        EXPECT_EQ(failure, "XFlush failed: the connection to the X server was lost");
        EXPECT_LT(injector->waitFor().fd, 0) << "nothing left to wait on";
        injector->watchedByCaller(false);
        injector.reset(); // hangs if the close was left to this thread
    }
}

} // namespace
