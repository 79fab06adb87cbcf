// The uinput backend through a recording /dev/uinput: the devices it sets up,
// the event group each call writes, then that nothing else followed.
#include <gtest/gtest.h>

#include "platform/input/uinput/UinputInjector.h"
#include "tests/injection/RecordingUinput.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// The complete set-up in order: the absolute device is finished before the relative one begins,
// and each declares its bits before UI_DEV_CREATE, after which the kernel accepts no more. The
// set-up failure test also compares against the beginning of this list by index, so a change of
// order matters there too.
const Log kSetUp = {
    "abs: UI_SET_EVBIT EV_KEY",
    "abs: UI_SET_KEYBIT BTN_LEFT",
    "abs: UI_SET_KEYBIT BTN_RIGHT",
    "abs: UI_SET_EVBIT EV_ABS",
    "abs: UI_SET_ABSBIT ABS_X",
    "abs: UI_ABS_SETUP ABS_X 0..65535 fuzz 0 flat 0 resolution 1 value 0",
    "abs: UI_SET_ABSBIT ABS_Y",
    "abs: UI_ABS_SETUP ABS_Y 0..65535 fuzz 0 flat 0 resolution 1 value 0",
    "abs: UI_DEV_SETUP bus 0x06 vendor 0x0000 product 0x0001 version 1 name \"Nalvero absolute pointer\" ff 0",
    "abs: UI_DEV_CREATE",
    "rel: UI_SET_EVBIT EV_KEY",
    "rel: UI_SET_KEYBIT BTN_LEFT",
    "rel: UI_SET_KEYBIT BTN_RIGHT",
    "rel: UI_SET_EVBIT EV_REL",
    "rel: UI_SET_RELBIT REL_X",
    "rel: UI_SET_RELBIT REL_Y",
    "rel: UI_DEV_SETUP bus 0x06 vendor 0x0000 product 0x0002 version 1 name \"Nalvero relative mouse\" ff 0",
    "rel: UI_DEV_CREATE",
};

// Removal runs in the reverse order of set-up, and each device is destroyed before its file is
// closed.
const Log kTearDown = {
    "rel: UI_DEV_DESTROY",
    "rel: close",
    "abs: UI_DEV_DESTROY",
    "abs: close",
};

// The first log is taken by value, so the shared constants stay unchanged.
Log joined(Log a, const Log& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UinputSeam : public ::testing::Test {
protected:
    // Builds an injector on two recorders that share one log, so the order of calls across both
    // devices can be checked. The raw pointers are taken before ownership moves away and are valid
    // only while the injector lives. The layout callback reads the fixture's member when it is
    // called, so a test can change the layout after this returns.
    std::unique_ptr<UinputInjector> make()
    {
        auto abs = std::make_unique<RecordingUinput>("abs", log);
        auto rel = std::make_unique<RecordingUinput>("rel", log);
        absolute = abs.get();
        relative = rel.get();
        return std::make_unique<UinputInjector>(std::move(abs), std::move(rel), [this] { return layout; });
    }

    // The log lines added by one call.
    Log call(UinputInjector& injector, uint32_t flags, int32_t dx, int32_t dy)
    {
        const size_t before = log.size();
        injector.mouse_event(flags, dx, dy);
        // Cuts off everything logged earlier, such as the set-up lines, so a test sees just what
        // this call wrote.
        return Log(log.begin() + static_cast<long>(before), log.end());
    }

    Log log;
    // The primary screen fills the desktop, so absolute values reach the device unchanged unless a
    // test sets another layout.
    DesktopLayout layout{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    RecordingUinput* absolute = nullptr;
    RecordingUinput* relative = nullptr;
};

TEST_F(UinputSeam, CreatesBothDevicesOnceAndRemovesThemAtTheEnd)
{
    // No call is made between creation and removal, so a device created twice or a stray write
    // would show as an extra line.
    make().reset();
    EXPECT_EQ(log, joined(kSetUp, kTearDown));
}

struct CallCase {
    const char* form;
    uint32_t flags;
    int32_t dx, dy;
    // The one log line expected, naming the device and then the events of a single write.
    std::string group;
};

TEST_F(UinputSeam, EachCallWritesOneGroupEndedBySynReport)
{
    // The two axes differ in one absolute and one relative case so that swapped axes would show. A
    // relative move of (0, 0) must still be written; it is not filtered out here.
    const CallCase cases[] = {
        {"absolute top-left", MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 0,
         "abs: write EV_ABS ABS_X 0, EV_ABS ABS_Y 0, EV_SYN SYN_REPORT 0"},
        {"absolute bottom-right", MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 65535, 65535,
         "abs: write EV_ABS ABS_X 65535, EV_ABS ABS_Y 65535, EV_SYN SYN_REPORT 0"},
        {"absolute, axes apart", MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 32767, 40000,
         "abs: write EV_ABS ABS_X 32767, EV_ABS ABS_Y 40000, EV_SYN SYN_REPORT 0"},
        {"relative", MOUSEEVENTF_MOVE, 37, -23, "rel: write EV_REL REL_X 37, EV_REL REL_Y -23, EV_SYN SYN_REPORT 0"},
        {"relative nothing", MOUSEEVENTF_MOVE, 0, 0, "rel: write EV_REL REL_X 0, EV_REL REL_Y 0, EV_SYN SYN_REPORT 0"},
        {"left down", MOUSEEVENTF_LEFTDOWN, 0, 0, "rel: write EV_KEY BTN_LEFT 1, EV_SYN SYN_REPORT 0"},
        {"left up", MOUSEEVENTF_LEFTUP, 0, 0, "rel: write EV_KEY BTN_LEFT 0, EV_SYN SYN_REPORT 0"},
        {"right down", MOUSEEVENTF_RIGHTDOWN, 0, 0, "rel: write EV_KEY BTN_RIGHT 1, EV_SYN SYN_REPORT 0"},
        {"right up", MOUSEEVENTF_RIGHTUP, 0, 0, "rel: write EV_KEY BTN_RIGHT 0, EV_SYN SYN_REPORT 0"},
    };
    auto injector = make();
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.form);
        // Comparing with a log of exactly one line also catches a group split over two writes or a
        // missing SYN_REPORT.
        EXPECT_EQ(call(*injector, c.flags, c.dx, c.dy), Log{c.group});
    }
}

TEST_F(UinputSeam, ButtonsGoThroughOneDeviceWhateverMovedThePointer)
{
    auto injector = make();
    // Drops the set-up lines, so the comparison at the end covers the calls and the removal.
    log.clear();
    // A press after an absolute move, its release after a relative one; then a double click.
    injector->mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 100, 200);
    injector->mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0);
    injector->mouse_event(MOUSEEVENTF_MOVE, 5, 0);
    injector->mouse_event(MOUSEEVENTF_LEFTUP, 0, 0);
    for (uint32_t f : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP})
        injector->mouse_event(f, 0, 0);
    // The injector ends before the comparison, so an unexpected button release on the way out
    // would be seen as well.
    injector.reset();
    const std::string down = "rel: write EV_KEY BTN_LEFT 1, EV_SYN SYN_REPORT 0";
    const std::string up = "rel: write EV_KEY BTN_LEFT 0, EV_SYN SYN_REPORT 0";
    EXPECT_EQ(log, joined({"abs: write EV_ABS ABS_X 100, EV_ABS ABS_Y 200, EV_SYN SYN_REPORT 0", down,
                           "rel: write EV_REL REL_X 5, EV_REL REL_Y 0, EV_SYN SYN_REPORT 0", up, down, up, down, up},
                          kTearDown));
}

TEST_F(UinputSeam, AbsoluteMovesFollowTheLayoutAtEachMove)
{
    auto injector = make();
    // Primary on the right half of two 1920x1080 screens, then alone.
    layout = {{1920, 0, 1920, 1080}, {0, 0, 3840, 1080}};
    // The primary's left edge is 1920 pixels into a desktop of 3840, so 0 becomes 1920 * 65536 /
    // 3840 = 32768. The height is the same for both, so y keeps its 65535.
    EXPECT_EQ(call(*injector, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 65535),
              Log{"abs: write EV_ABS ABS_X 32768, EV_ABS ABS_Y 65535, EV_SYN SYN_REPORT 0"});
    layout = {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
    // The same input now gives x = 0. An injector that kept the layout from the earlier move would
    // write 32768 again.
    EXPECT_EQ(call(*injector, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 65535),
              Log{"abs: write EV_ABS ABS_X 0, EV_ABS ABS_Y 65535, EV_SYN SYN_REPORT 0"});
}

// The compositor's side of the absolute range: the desktop pixel a device value
// lands on (libinput's transform).
int landsOn(int32_t u, int desktopOrigin, int desktopExtent)
{
    // The division cuts off the fraction: over 3840 pixels, 32768 lands on 1920, but 32767 gives
    // 1919.9 and lands on 1919. The product is 64-bit because 65535 times an extent above 32768 no
    // longer fits in 32 bits.
    return desktopOrigin + static_cast<int>(int64_t{u} * desktopExtent / 65536);
}

// Both rectangles are in desktop pixels, and the primary lies within the desktop, whose origin may
// be negative.
struct LayoutCase {
    const char* name;
    ScreenRect primary;
    ScreenRect desktop;
};

TEST(UinputAbsoluteValue, PrimaryCornersLandOnItsCornerPixels)
{
    const LayoutCase layouts[] = {
        {"alone", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
        {"left of another", {0, 0, 1920, 1080}, {0, 0, 3840, 1080}},
        {"right of another", {1920, 0, 1920, 1080}, {0, 0, 3840, 1080}},
        {"another left of it, negative origin", {0, 0, 1366, 768}, {-1280, -256, 2646, 1024}},
        {"between two, odd sizes", {1366, 100, 1920, 1080}, {0, 0, 4566, 1280}},
        {"small beside large", {2560, 0, 800, 600}, {0, 0, 3360, 1440}},
    };
    for (const LayoutCase& l : layouts) {
        SCOPED_TRACE(l.name);
        // Offsets count from the desktop's own corner, not from pixel 0: a primary at 0 in a
        // desktop starting at -1280 has offset 1280.
        const int offX = l.primary.x - l.desktop.x, offY = l.primary.y - l.desktop.y;
        // The round trip for one axis: from the caller's value to the device value, then to the
        // pixel where the compositor puts it.
        auto x = [&](int32_t v) {
            return landsOn(uinputAbsoluteValue(v, offX, l.primary.width, l.desktop.width), l.desktop.x,
                           l.desktop.width);
        };
        auto y = [&](int32_t v) {
            return landsOn(uinputAbsoluteValue(v, offY, l.primary.height, l.desktop.height), l.desktop.y,
                           l.desktop.height);
        };
        EXPECT_EQ(x(0), l.primary.x);
        EXPECT_EQ(y(0), l.primary.y);
        // The far end must reach the last pixel and not the one after it, which may belong to a
        // neighbouring screen. With the primary on the left of 3840 pixels that is 1919, not 1920.
        EXPECT_EQ(x(65535), l.primary.x + l.primary.width - 1);
        EXPECT_EQ(y(65535), l.primary.y + l.primary.height - 1);
        // In between: never off the primary screen, and never backwards.
        int previous = x(0);
        // A step of 97 samples the range without testing every value; it stops at 65475, and the
        // end itself is checked above. Since previous starts at the primary's first pixel, the
        // check against going backwards also keeps the pointer from leaving on the near side.
        for (int32_t v = 0; v <= 65535; v += 97) {
            const int px = x(v);
            EXPECT_GE(px, previous);
            EXPECT_LT(px, l.primary.x + l.primary.width);
            previous = px;
        }
    }
}

TEST(UinputAbsoluteValue, ExactValues)
{
    // The expected numbers are device values, not pixels. On the left half of 3840 the top is
    // 32767, because 32768 would already land on pixel 1920, the neighbour's first. On the right
    // half the range runs from 32768 to 65535.
    struct Case {
        int32_t value;
        int offset, extent, desktop;
        int32_t expected;
    } cases[] = {
        {0, 0, 1920, 1920, 0},
        {32768, 0, 1920, 1920, 32768},
        {65535, 0, 1920, 1920, 65535},
        {0, 1920, 1920, 3840, 32768},
        {65535, 1920, 1920, 3840, 65535},
        {65535, 0, 1920, 3840, 32767},
        {32768, 1920, 1920, 3840, 49152}, // 32768 + round(32768 * 32767 / 65535)
        {-5, 0, 1920, 1920, 0},
        {70000, 0, 1920, 1920, 65535}, // outside 0..65535: clamped
        {1234, 0, 0, 0, 1234},         // no screen known: the value itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(uinputAbsoluteValue(c.value, c.offset, c.extent, c.desktop), c.expected)
            << c.value << " at " << c.offset << "+" << c.extent << " of " << c.desktop;
}

struct FailureCase {
    const char* device; // "abs" or "rel"
    // Matched against the start of a log line, so it can include an argument: "UI_ABS_SETUP ABS_Y"
    // fails the second axis and lets the first one pass.
    const char* call;
    int error;
    const char* message;
    Log tail; // what followed the failing call
};

TEST_F(UinputSeam, SetUpFailureNamesTheCallAndRemovesWhatWasCreated)
{
    // A device whose creation did not succeed is only closed, with no UI_DEV_DESTROY. So a failure
    // on "abs" leaves two closes, while one on "rel" must also destroy the absolute device, which
    // was complete by then.
    const FailureCase cases[] = {
        {"abs",
         "UI_DEV_CREATE",
         EACCES,
         "ioctl(UI_DEV_CREATE) on /dev/uinput failed: Permission denied (errno 13)",
         {"rel: close", "abs: close"}},
        {"abs",
         "UI_ABS_SETUP ABS_Y",
         EINVAL,
         "ioctl(UI_ABS_SETUP) on /dev/uinput failed: Invalid argument (errno 22)",
         {"rel: close", "abs: close"}},
        {"rel",
         "UI_DEV_SETUP",
         ENOMEM,
         "ioctl(UI_DEV_SETUP) on /dev/uinput failed: Cannot allocate memory (errno 12)",
         {"rel: close", "abs: UI_DEV_DESTROY", "abs: close"}},
        {"rel",
         "UI_DEV_CREATE",
         EBUSY,
         "ioctl(UI_DEV_CREATE) on /dev/uinput failed: Device or resource busy (errno 16)",
         {"rel: close", "abs: UI_DEV_DESTROY", "abs: close"}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.call);
        log.clear();
        auto abs = std::make_unique<RecordingUinput>("abs", log);
        auto rel = std::make_unique<RecordingUinput>("rel", log);
        // The fault is set up through this reference before the recorders are moved into the
        // injector, as set-up already runs in its constructor.
        RecordingUinput& failing = std::string(c.device) == "abs" ? *abs : *rel;
        failing.failOn = c.call;
        failing.failErrno = c.error;
        try {
            // An object whose constructor throws gets no destructor call, so the expected tail is
            // clean-up that must happen without ~UinputInjector.
            UinputInjector injector(std::move(abs), std::move(rel), [] { return DesktopLayout{}; });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        const std::string failed = std::string(c.device) + ": " + c.call;
        size_t at = 0;
        // rfind with position 0 is a prefix test, needed because the log line may carry arguments
        // after the call's name.
        while (at < log.size() && log[at].rfind(failed, 0) != 0)
            ++at;
        // Stops here if the failing call was never logged, since the slices below would otherwise
        // run past the end.
        ASSERT_LT(at, log.size());
        // Up to the failure, the calls must be those of a normal set-up. For "UI_ABS_SETUP ABS_Y"
        // the index is 7, so seven lines are compared.
        EXPECT_EQ(Log(log.begin(), log.begin() + static_cast<long>(at)),
                  Log(kSetUp.begin(), kSetUp.begin() + static_cast<long>(at)));
        // The failing line is skipped; what follows it must be the clean-up alone, with no further
        // set-up calls.
        EXPECT_EQ(Log(log.begin() + static_cast<long>(at) + 1, log.end()), c.tail);
    }
}

TEST_F(UinputSeam, WriteFailureNamesTheCall)
{
    auto injector = make();
    // Set only after make(), so that the set-up succeeds and the first write is what fails.
    relative->failOn = "write";
    relative->failErrno = ENODEV;
    try {
        injector->mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "write on /dev/uinput failed: No such device (errno 19)");
    }
    // The first fault has to be removed, or the next write would fail on it before the short count
    // could matter.
    relative->failOn.clear();
    // Reports one event's size for a group of three (REL_X, REL_Y, SYN_REPORT), for example 24 of
    // 72 bytes where input_event takes 24. A partial write has to count as a failure.
    relative->shortWrite = static_cast<ssize_t>(sizeof(input_event));
    try {
        injector->mouse_event(MOUSEEVENTF_MOVE, 1, 1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "write on /dev/uinput failed: " + std::to_string(sizeof(input_event)) + " of "
                                             + std::to_string(3 * sizeof(input_event)) + " bytes written");
    }
    // The devices stay; the next call is written as ever.
    relative->shortWrite = -1;
    EXPECT_EQ(call(*injector, MOUSEEVENTF_LEFTUP, 0, 0), Log{"rel: write EV_KEY BTN_LEFT 0, EV_SYN SYN_REPORT 0"});
}

} // namespace
