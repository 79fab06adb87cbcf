#include "pointer/HeadPosition.h"

#include <cmath>
#include <limits>

#include "pointer/Wrap32.h"

// The positions depend on every intermediate rounding, so the arithmetic must
// be the x87 80-bit format, each operation on its own.
static_assert(std::numeric_limits<long double>::digits == 64,
              "nalvero_pointer needs long double with a 64-bit significand (the x87 80-bit extended format, "
              "as on x86 and x86-64 with GCC or Clang); this target's long double differs, so the head "
              "position would not round as the driver requires");
static_assert(std::numeric_limits<long double>::round_style == std::round_to_nearest,
              "nalvero_pointer needs long double arithmetic that rounds to nearest");
#if defined(__FAST_MATH__)
#error "nalvero_pointer must not be built with -ffast-math: the head position depends on every rounding step"
#endif

namespace {

using Extended = long double;

constexpr Extended ScaleFactorX = head::ScaleFactor;           // exact
constexpr Extended FixedPointFactorX = head::FixedPointFactor; // exact

// Under the default rounding mode (the program never changes it) llrint rounds
// to nearest with ties to even, unlike llround, which takes halves away from zero.
int64_t toInteger(Extended value)
{
    return static_cast<int64_t>(std::llrint(value));
}

// (part / total) * 65535 * 10000, one rounding per operation, in that order.
int64_t shareOfRange(int32_t part, int32_t total)
{
    Extended value = static_cast<Extended>(part) / static_cast<Extended>(total);
    value = value * ScaleFactorX;
    value = value * FixedPointFactorX;
    return toInteger(value);
}

} // namespace

HeadEstimate estimateHead(int32_t sensor1, int32_t sensor2, int32_t sensor3, int32_t sensor4)
{
    const int32_t total = wrap32::add(wrap32::add(sensor1, sensor2), wrap32::add(sensor3, sensor4));
    if (total <= head::LowSignalLimit)
        return {head::Fallback, head::Fallback};
    return {shareOfRange(wrap32::add(sensor2, sensor4), total), shareOfRange(wrap32::add(sensor1, sensor2), total)};
}

int32_t toDisplayUnits(int64_t h)
{
    int64_t quotient = h / head::FixedPointFactor; // toward zero
    const int64_t remainder = h % head::FixedPointFactor;
    const int64_t half = head::FixedPointFactor / 2;
    const bool odd = (quotient & 1) != 0;
    if (remainder > half || (remainder == half && odd))
        ++quotient;
    else if (remainder < -half || (remainder == -half && odd))
        --quotient;
    return static_cast<int32_t>(static_cast<uint32_t>(quotient));
}

int64_t applyCalibrationWindow(int64_t h, int32_t tl, int32_t br)
{
    // Exact 64-bit corner values: the comparisons must not wrap.
    const int64_t low = int64_t{tl} * head::FixedPointFactor;
    const int64_t high = int64_t{br} * head::FixedPointFactor;
    // Each check sees what the one before left.
    if (h <= low)
        h = 0;
    if (h >= high)
        h = head::RangeTop;
    if (low < h && h < high) {
        // The width is a 32-bit difference; it wraps only for corners far
        // outside what the fields can hold.
        const int32_t width = wrap32::sub(br, tl);
        // h - low is below 2^46, so exact as an integer and in extended.
        Extended value = static_cast<Extended>(h - low) / static_cast<Extended>(width);
        value = value * ScaleFactorX;
        h = toInteger(value);
    }
    return h;
}
