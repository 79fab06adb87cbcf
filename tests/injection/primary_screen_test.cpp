// Which rectangle the XTest backend's absolute moves span, from what XRandR
// reports. (Xvfb has a single output, so the choice among several is shown here.)
#include <gtest/gtest.h>

#include "platform/input/xtest/XTestInjector.h"

#include <optional>
#include <vector>

namespace {

// Two screens side by side: the right one starts at x = 1920, where the left one ends. kWhole
// encloses both, 1920 + 2560 = 4480 wide and as high as the taller, 1440.
const ScreenRect kLeft{0, 0, 1920, 1080};
const ScreenRect kRight{1920, 0, 2560, 1440};
const ScreenRect kWhole{0, 0, 4480, 1440};

struct Case {
    const char* situation;
    std::optional<OutputState> primary;
    std::vector<OutputState> outputs;
    ScreenRect expected;
};

TEST(ChoosePrimaryRect, PrimaryThenFirstConnectedActiveOutputThenWholeScreen)
{
    const OutputState left{true, kLeft}, right{true, kRight};
    // Each of these fails one of the two conditions for an output to be used: leftOff is connected
    // but has no rectangle, rightGone has a rectangle but is not connected.
    const OutputState leftOff{true, std::nullopt}, rightGone{false, kRight};
    // In "primary's CRTC off" the marked output has no rectangle, so the list is searched in
    // order; leftOff is passed over there too and kRight is the answer.
    const Case cases[] = {
        {"primary on the right", right, {left, right}, kRight},
        {"primary on the left", left, {left, right}, kLeft},
        {"none marked", std::nullopt, {left, right}, kLeft},
        {"primary's CRTC off", leftOff, {leftOff, right}, kRight},
        {"first output off", std::nullopt, {leftOff, right}, kRight},
        {"disconnected output still on a CRTC is passed over", std::nullopt, {rightGone, left}, kLeft},
        {"nothing on", std::nullopt, {leftOff, OutputState{false, std::nullopt}}, kWhole},
        {"no outputs (no RandR)", std::nullopt, {}, kWhole},
    };
    for (const Case& c : cases) {
        const ScreenRect r = choosePrimaryRect(c.primary, c.outputs, kWhole);
        EXPECT_TRUE(r.x == c.expected.x && r.y == c.expected.y && r.width == c.expected.width
                    && r.height == c.expected.height)
            << c.situation << ": got " << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
}

// Unlike choosePrimaryRect(), this has no fallback: without a usable primary it returns nothing,
// even when other monitors are listed.
TEST(PrimaryMonitorRect, TheMonitorMarkedPrimary)
{
    // Marked primary but 0 by 0 in size, so it must not be returned as a rectangle.
    const MonitorState left{false, kLeft}, right{true, kRight}, emptyPrimary{true, ScreenRect{0, 0, 0, 0}};
    struct MonitorCase {
        const char* situation;
        std::vector<MonitorState> monitors;
        std::optional<ScreenRect> expected;
    };
    const MonitorCase cases[] = {
        {"primary on the right", {left, right}, kRight},
        {"primary listed first", {right, left}, kRight},
        {"none marked", {left, MonitorState{false, kRight}}, std::nullopt},
        {"an empty primary counts as none", {emptyPrimary, left}, std::nullopt},
        {"no monitors (RandR before 1.5)", {}, std::nullopt},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.situation);
        const std::optional<ScreenRect> r = primaryMonitorRect(c.monitors);
        // Stops the test on a mismatch, so the expected value is there to read whenever r is.
        ASSERT_EQ(r.has_value(), c.expected.has_value());
        if (r) {
            EXPECT_TRUE(r->x == c.expected->x && r->y == c.expected->y && r->width == c.expected->width
                        && r->height == c.expected->height)
                << r->x << "," << r->y << " " << r->width << "x" << r->height;
        }
    }
}

} // namespace
