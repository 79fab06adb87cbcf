/*
 * Checks, table by table, the steps from four channel readings to a position: estimateHead gives
 * two shares of the total on a scale from 0 to 655350000, toDisplayUnits rounds such a value to
 * whole units of 10000, and applyCalibrationWindow stretches the part between two corners over the
 * whole scale. The steps are tested apart, except that each estimate is also passed through
 * toDisplayUnits for its labels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "pointer/HeadPosition.h"

namespace {

struct EstimateCase {
    const char* name;
    int32_t s1, s2, s3, s4;
    int64_t headX, headY;
    int32_t labelX, labelY;
};

void PrintTo(const EstimateCase& c, std::ostream* os)
{
    *os << c.name;
}

class Estimate : public ::testing::TestWithParam<EstimateCase> {};

// X is the share of channels 2 and 4, Y that of channels 1 and 2. For readings 26, 25, 25, 25 the
// total is 101: X is 50/101 of 655350000, or 324430693, and Y is 51/101, or 330919307. A total of
// 100 or less gives 327670000 on both axes, however the readings are spread.
TEST_P(Estimate, FromReadings)
{
    const EstimateCase& c = GetParam();
    const HeadEstimate e = estimateHead(c.s1, c.s2, c.s3, c.s4);
    EXPECT_EQ(e.headX, c.headX);
    EXPECT_EQ(e.headY, c.headY);
    EXPECT_EQ(toDisplayUnits(e.headX), c.labelX);
    EXPECT_EQ(toDisplayUnits(e.headY), c.labelY);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Estimate,
    ::testing::Values(EstimateCase{"nothing", 0, 0, 0, 0, 327670000, 327670000, 32767, 32767},
                      EstimateCase{"total_100_falls_back", 25, 25, 25, 25, 327670000, 327670000, 32767, 32767},
                      EstimateCase{"total_100_on_one_channel", 0, 100, 0, 0, 327670000, 327670000, 32767, 32767},
                      EstimateCase{"total_101_estimates", 26, 25, 25, 25, 324430693, 330919307, 32443, 33092},
                      // The middle of the scale, not the fallback: labels round 32767.5 up to even.
                      EstimateCase{"all_full", 1023, 1023, 1023, 1023, 327675000, 327675000, 32768, 32768},
                      // Exact quotients 22118062.5 and 43416937.5: the rounded intermediate
                      // steps push the first up and the second down.
                      EstimateCase{"half_goes_up", 0, 27, 773, 0, 22118063, 22118063, 2212, 2212},
                      EstimateCase{"half_goes_down", 0, 53, 747, 0, 43416937, 43416937, 4342, 4342},
                      EstimateCase{"only_channel_3", 0, 0, 101, 0, 0, 0, 0, 0},
                      EstimateCase{"only_channel_2", 0, 101, 0, 0, 655350000, 655350000, 65535, 65535},
                      EstimateCase{"only_channel_1", 101, 0, 0, 0, 0, 655350000, 0, 65535},
                      EstimateCase{"only_channel_4", 0, 0, 0, 1023, 655350000, 0, 65535, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct DisplayCase {
    int64_t h;
    int32_t display;
};

TEST(ToDisplayUnits, RoundsHalvesToEven)
{
    const DisplayCase cases[] = {
        {0, 0},
        {4999, 0},
        {5000, 0}, // 0.5 -> 0
        {5001, 1},
        {15000, 2},         // 1.5 -> 2
        {25000, 2},         // 2.5 -> 2
        {327665000, 32766}, // 32766.5 -> 32766
        {327670000, 32767},
        {327675000, 32768}, // 32767.5 -> 32768
        {327684999, 32768},
        {327685000, 32768}, // 32768.5 -> 32768
        {327685001, 32769},
        {655350000, 65535},
        {-5000, 0},
        {-15000, -2},
        {-15001, -2},
        {-25001, -3},
        // Beyond the 32-bit range only the low 32 bits remain.
        {int64_t{2147483648} * 10000, INT32_MIN},
    };
    for (const DisplayCase& c : cases)
        EXPECT_EQ(toDisplayUnits(c.h), c.display) << "h = " << c.h;
}

// Corners are in display units, h and result in ten-thousandths of one: a corner of 10000 lies at
// h = 100000000.
struct WindowCase {
    const char* name;
    int32_t tl, br;
    int64_t h;
    int64_t result;
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class Window : public ::testing::TestWithParam<WindowCase> {};

// Between the corners the result is (h - tl * 10000) * 65535 / (br - tl), rounded. For corners
// 10000 and 50000, h = 200000000 gives 100000000 * 65535 / 40000 = 163837500, and one step past
// the top left gives 1.64, so 2.
TEST_P(Window, OneAxis)
{
    const WindowCase& c = GetParam();
    EXPECT_EQ(applyCalibrationWindow(c.h, c.tl, c.br), c.result);
}

// The order of the two corner checks shows when both can apply. With both corners at 65535, the
// top position is at or below tl and becomes 0, which is then under br and stays 0. With both at
// 0, the same first step gives 0, but that is not below br, so the result is the top.
INSTANTIATE_TEST_SUITE_P(
    Table, Window,
    ::testing::Values(
        WindowCase{"below_top_left", 10000, 50000, 99999999, 0}, WindowCase{"on_top_left", 10000, 50000, 100000000, 0},
        WindowCase{"just_past_top_left", 10000, 50000, 100000001, 2},
        WindowCase{"quarter", 10000, 50000, 200000000, 163837500},
        WindowCase{"middle", 10000, 50000, 300000000, 327675000},
        WindowCase{"weak_signal", 10000, 50000, 327670000, 373008836},
        WindowCase{"on_bottom_right", 10000, 50000, 500000000, 655350000},
        WindowCase{"beyond_bottom_right", 10000, 50000, 655350000, 655350000},
        WindowCase{"default_keeps_zero", 0, 65535, 0, 0}, WindowCase{"default_keeps_one", 0, 65535, 1, 1},
        WindowCase{"default_keeps_top", 0, 65535, 655350000, 655350000},
        // Inverted: at or below tl gives 0, anything larger the top.
        WindowCase{"inverted_at_tl", 30000, 20000, 300000000, 0},
        WindowCase{"inverted_past_tl", 30000, 20000, 300000001, 655350000},
        WindowCase{"inverted_low", 30000, 20000, 0, 0},
        // br at 0 or below: the 0 left by the first check meets the second.
        WindowCase{"empty_at_zero", 0, 0, 0, 655350000}, WindowCase{"empty_at_zero_any_h", 0, 0, 327670000, 655350000},
        WindowCase{"br_negative", 10, -5, 0, 655350000}, WindowCase{"both_at_top", 65535, 65535, 655350000, 0},
        WindowCase{"both_at_top_low", 65535, 65535, 0, 0},
        // Typed corners beyond the range still map linearly.
        WindowCase{"tl_negative", -5000, 95000, 0, 32767500},
        // Corners that no field can hold: the 32-bit width wraps to -1, and
        // the result follows it without undefined behaviour.
        WindowCase{"width_wraps", INT32_MIN, INT32_MAX, 327670000, -(327670000 + int64_t{2147483648} * 10000) * 65535}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

} // namespace
