/*
 * Turns windowed head positions into mouse calls in two ways and checks the results against
 * literal numbers. Position mode moves an absolute pointer towards a target, so each call needs
 * the pointer returned by the one before it; direction mode takes only the position and the
 * settings and gives a relative step. Both return a PointerStep, whose pointer and move are
 * compared directly, so no injector is involved and no real mouse moves. Tables cover the edges of
 * the arithmetic, and separate tests check that X and Y do not get mixed up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/input/MouseEvent.h"
#include "pointer/DirectionMode.h"
#include "pointer/PositionMode.h"

namespace {

// A display position as the windowed fixed-point value that carries it.
constexpr int64_t at(int32_t display)
{
    // Widening comes before the multiplication, so the product is exact for the whole int32 range;
    // 32767 becomes 327670000.
    return int64_t{display} * 10000;
}

// ---- Position mode --------------------------------------------------------

struct SmoothCase {
    // The step size is given here as a magnitude, while positionModeStep takes the signed setting.
    int32_t t, p, s;
    int32_t next;
};

// Three distances decide the result. With a step of 1000, a target up to 1000 away is reached at
// once, one from 1001 to 4999 away brings the pointer 1000 closer, and one 5000 or more away is
// taken in one jump. With a step of 0 the band shrinks to the target itself, so 4999 away stays
// put while 5000 still jumps.
TEST(SmoothAxis, BandStepAndJumpEdges)
{
    const int32_t p = 32767;
    const SmoothCase cases[] = {
        {40000, p, 1000, 40000}, // d = 7233: jump
        {35000, p, 1000, 33767}, // d = 2233: step
        {p + 5000, p, 1000, p + 5000},
        {p + 4999, p, 1000, p + 1000},
        {p - 5000, p, 1000, p - 5000},
        {p - 4999, p, 1000, p - 1000},
        {p + 1000, p, 1000, p + 1000}, // band edges snap
        {p - 1000, p, 1000, p - 1000},
        {p + 1001, p, 1000, p + 1000},
        {p - 1001, p, 1000, p - 1000},
        // No smoothing: stays unless on the target or a jump away.
        {p, p, 0, p},
        {p + 1, p, 0, p},
        {p - 1, p, 0, p},
        {p + 4999, p, 0, p},
        {p - 4999, p, 0, p},
        {p + 5000, p, 0, p + 5000},
        {p - 5000, p, 0, p - 5000},
        // Largest smoothing.
        {p + 2000, p, 2000, p + 2000},
        {p - 2000, p, 2000, p - 2000},
        {p + 2001, p, 2000, p + 2000},
        {p + 4999, p, 2000, p + 2000},
        {p - 4999, p, 2000, p - 2000},
        // Far from the middle of the screen.
        {0, 65535, 1000, 0},
        {65535, 62000, 1000, 63000},
    };
    for (const SmoothCase& c : cases)
        EXPECT_EQ(smoothAxis(c.t, c.p, c.s), c.next) << "t " << c.t << " p " << c.p << " s " << c.s;
}

TEST(PositionMode, WalksToTargetThenHolds)
{
    // TB_Smooth is negative: its magnitude is the step.
    PointerState pointer; // 32767, as after start or a switch to position mode
    std::vector<PointerStep> steps;
    for (int n = 0; n < 4; ++n) {
        // X is 2233 short of its target: two steps of 1000 leave 233, which lies within the band,
        // so the third call lands on 35000. Without feeding the result back, every call would give
        // 33767.
        steps.push_back(positionModeStep(at(35000), at(32767), pointer, -1000));
        pointer = steps.back().pointer;
    }
    const uint32_t absolute = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    // The expected rows are built from the same constants as the code under test, so a wrong flag
    // value would go unnoticed without this literal.
    ASSERT_EQ(absolute, 0x8001u);
    const std::vector<PointerStep> expected = {
        {{33767, 32767}, {absolute, 33767, 32767}},
        {{34767, 32767}, {absolute, 34767, 32767}},
        {{35000, 32767}, {absolute, 35000, 32767}},
        {{35000, 32767}, {absolute, 35000, 32767}}, // a move even when nothing changes
    };
    EXPECT_EQ(steps, expected);
}

TEST(PositionMode, AxesAreIndependent)
{
    // X jumps, Y steps.
    PointerStep step = positionModeStep(at(50000), at(30000), {32767, 32767}, -2000);
    // X is 17233 away and jumps. Y is 2767 below, more than the step of 2000, so it goes from
    // 32767 to 30767.
    EXPECT_EQ(step.pointer, (PointerState{50000, 30767}));
    // Without smoothing both stay; with s = 1, X steps and Y snaps.
    step = positionModeStep(at(30000), at(32768), {32767, 32767}, 0);
    EXPECT_EQ(step.pointer, (PointerState{32767, 32767}));
    // Y is exactly 1 away, which is the edge of the band, and so reaches its target.
    step = positionModeStep(at(30000), at(32768), {32767, 32767}, -1);
    EXPECT_EQ(step.pointer, (PointerState{32766, 32768}));
}

TEST(PositionMode, TargetIsTheRoundedDisplayValue)
{
    // 32767.5 and 32768.5 both round to 32768; 32766.5 to 32766.
    const PointerStep step = positionModeStep(327675000, 327685000, {0, 0}, -1000);
    // Ties go to the even neighbour; rounding halves up would give 32769 for Y. Starting from 0
    // makes both axes jump, so the pointer shows the rounded target itself.
    EXPECT_EQ(step.pointer, (PointerState{32768, 32768}));
    // Rounding up would make the target 32767 and leave X where it is.
    EXPECT_EQ(positionModeStep(327665000, 0, {32767, 0}, -1000).pointer.pointerX, 32766);
}

// ---- Direction mode -------------------------------------------------------

struct DirectionCase {
    // It becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    int32_t position; // windowed, display units
    int32_t centre;
    int32_t idle, speed;
    int32_t step;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DirectionCase; otherwise a failure would print the raw bytes of the struct.
void PrintTo(const DirectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Direction : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(Direction, StepOnEachAxis)
{
    const DirectionCase& c = GetParam();
    const DirectionSettings settings{c.centre, c.centre, c.idle, c.speed};
    const PointerStep step = directionModeStep(at(c.position), at(c.position), settings);
    EXPECT_EQ(step.pointer, (PointerState{c.step, c.step}));
    // The pointer holds the same relative step as the call in this mode, not a place on the
    // screen.
    EXPECT_EQ(step.move, (MouseCall{MOUSEEVENTF_MOVE, c.step, c.step}));
}

constexpr int32_t C = 32767;

// The step is the offset from the centre, brought nearer to zero by the idle zone, times the
// speed, divided by 15000 and cut toward zero. So 1250 past the zone at speed 12 gives 15000 /
// 15000 = 1, and 1249 gives 0. In centre_min_offset_wraps the offset wraps to -2147418113, the
// zone makes it -2147415613, and 12 times that keeps 816420 in its low 32 bits, which gives 54.
INSTANTIATE_TEST_SUITE_P(Table, Direction,
                         ::testing::Values(DirectionCase{"defaults_right", 40000, C, 2500, 12, 3}, // 12 * 4733 / 15000
                                           DirectionCase{"defaults_left", 25000, C, 2500, 12,
                                                         -4}, // 12 * -5267 / 15000, toward zero
                                           DirectionCase{"centre", C, C, 2500, 12, 0},
                                           DirectionCase{"idle_edge_right", C + 2500, C, 2500, 12, 0},
                                           DirectionCase{"idle_edge_left", C - 2500, C, 2500, 12, 0},
                                           DirectionCase{"just_past_idle", C + 2501, C, 2500, 12, 0},
                                           DirectionCase{"first_step_v12", C + 2500 + 1250, C, 2500, 12, 1},
                                           DirectionCase{"short_of_step_v12", C + 2500 + 1249, C, 2500, 12, 0},
                                           DirectionCase{"first_step_v12_left", C - 2500 - 1250, C, 2500, 12, -1},
                                           DirectionCase{"short_of_step_v12_left", C - 2500 - 1249, C, 2500, 12, 0},
                                           DirectionCase{"first_step_v2", C + 100 + 7500, C, 100, 2, 1},
                                           DirectionCase{"short_of_step_v2", C + 100 + 7499, C, 100, 2, 0},
                                           DirectionCase{"first_step_v22", C + 1 + 682, C, 1, 22, 1},
                                           DirectionCase{"short_of_step_v22", C + 1 + 681, C, 1, 22, 0},
                                           DirectionCase{"largest_step", 65535, 0, 1, 22, 96},
                                           DirectionCase{"largest_step_left", 0, 65535, 1, 22, -96},
                                           DirectionCase{"wide_idle_zone", 0, C, 5000, 22, -40}, // 22 * -27767 / 15000
                                           // A centre typed far outside the range: the offset or the product
                                           // keeps its low 32 bits.
                                           DirectionCase{"centre_min_offset_wraps", 65535, INT32_MIN, 2500, 12, 54},
                                           DirectionCase{"centre_min_at_zero", 0, INT32_MIN, 2500, 12, 2},
                                           DirectionCase{"centre_max_product_wraps", 0, INT32_MAX, 2500, 12, 2}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(DirectionMode, EachAxisUsesItsOwnCentre)
{
    // With the two centres swapped the result would be -14, 22, so a mix-up of the axes shows.
    const DirectionSettings settings{10000, 60000, 2500, 12};
    const PointerStep step = directionModeStep(at(40000), at(40000), settings);
    // X: offset 30000 -> 12 * 27500 / 15000 = 22; Y: -20000 -> 12 * -17500 / 15000 = -14.
    EXPECT_EQ(step.pointer, (PointerState{22, -14}));
    EXPECT_EQ(step.move, (MouseCall{MOUSEEVENTF_MOVE, 22, -14}));
}

TEST(DirectionMode, WeakSignalStillMoves)
{
    // A zero step still yields a call; the caller gets a relative move of 0, 0.
    const PointerStep step = directionModeStep(327670000, 327670000, DirectionSettings{});
    EXPECT_EQ(step.move, (MouseCall{MOUSEEVENTF_MOVE, 0, 0}));
}

} // namespace
