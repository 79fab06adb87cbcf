#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "pointer/PointerControl.h"

namespace {

struct RecordingInjector : MouseInjector {
    std::vector<MouseCall> calls;
    bool fail = false;
    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override
    {
        if (fail)
            throw std::runtime_error("mouse_event failed");
        calls.push_back({flags, dx, dy});
    }
};

constexpr uint32_t Absolute = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
constexpr uint32_t Relative = MOUSEEVENTF_MOVE;

// Each record of the fourth channel as the driver session takes it: the
// estimate, then the hand-over; the labels come from the estimate alone.
struct Driver {
    PointerSettings settings;
    PointerState pointer;
    RecordingInjector injector;
    HeadLabels frame(int32_t s1, int32_t s2, int32_t s3, int32_t s4)
    {
        const HeadFrame estimated = estimateFrame(s1, s2, s3, s4, settings);
        handOver(estimated.windowed, settings, pointer, injector);
        return estimated.labels;
    }
};

TEST(EstimateAndHandOver, PositionModeWithDefaults)
{
    Driver d;
    EXPECT_EQ(d.frame(26, 25, 25, 25), (HeadLabels{32443, 33092}));
    // Both within the band of 1000 around 32767: straight there.
    EXPECT_EQ(d.pointer, (PointerState{32443, 33092}));
    EXPECT_EQ(d.injector.calls, (std::vector<MouseCall>{{Absolute, 32443, 33092}}));
}

TEST(EstimateAndHandOver, LabelsShowTheEstimateBeforeTheWindow)
{
    PointerSettings settings;
    settings.topLeftX = settings.topLeftY = 10000;
    settings.bottomRightX = settings.bottomRightY = 50000;
    const HeadFrame frame = estimateFrame(25, 25, 25, 25, settings); // weak signal
    EXPECT_EQ(frame.labels, (HeadLabels{32767, 32767}));
    EXPECT_EQ(frame.windowed, (HeadEstimate{373008836, 373008836}));
}

TEST(EstimateAndHandOver, EachAxisUsesItsOwnCorners)
{
    PointerSettings settings;
    settings.topLeftX = 10000;
    settings.bottomRightX = 50000;
    settings.topLeftY = 0;
    settings.bottomRightY = 30000;
    const HeadFrame frame = estimateFrame(0, 0, 0, 0, settings);
    EXPECT_EQ(frame.windowed, (HeadEstimate{373008836, 655350000}));
}

TEST(EstimateAndHandOver, ModeIsTakenForEveryEstimate)
{
    Driver d;
    d.frame(25, 25, 25, 25);
    d.settings.mode = PointerMode::Direction;
    d.frame(25, 25, 25, 25); // centre: step 0, and still a move
    EXPECT_EQ(d.pointer, (PointerState{0, 0}));
    d.frame(0, 1023, 0, 0);                       // far right and bottom
    EXPECT_EQ(d.pointer, (PointerState{24, 24})); // 12 * (65535 - 32767 - 2500) / 15000
    d.settings.mode = PointerMode::Position;
    d.pointer = PointerState{}; // the window's reset on switching back
    d.frame(0, 1023, 0, 0);
    const std::vector<MouseCall> expected = {
        {Absolute, 32767, 32767},
        {Relative, 0, 0},
        {Relative, 24, 24},
        {Absolute, 65535, 65535}, // measured from 32767: a jump
    };
    EXPECT_EQ(d.injector.calls, expected);
}

TEST(EstimateAndHandOver, DirectionModeReadsCentreAndSliders)
{
    Driver d;
    d.settings.mode = PointerMode::Direction;
    d.settings.centreX = 0;
    d.settings.centreY = 65535;
    d.settings.idleZone = 1;
    d.settings.speed = 22;
    d.frame(0, 0, 1023, 1023); // X in the middle (32768), Y at the top (0)
    // X: 22 * (32768 - 1) / 15000; Y: 22 * (0 - 65535 + 1) / 15000.
    EXPECT_EQ(d.injector.calls, (std::vector<MouseCall>{{Relative, 48, -96}}));
    d.settings.bottomRightX = 32767; // X now at the window's far edge: 65535
    d.frame(0, 0, 1023, 1023);
    EXPECT_EQ(d.injector.calls.back(), (MouseCall{Relative, 96, -96}));
}

TEST(EstimateAndHandOver, PointerIsSetBeforeAFailingMove)
{
    Driver d;
    d.injector.fail = true;
    EXPECT_THROW(d.frame(0, 1023, 0, 0), std::runtime_error);
    EXPECT_EQ(d.pointer, (PointerState{65535, 65535}));
}

} // namespace
