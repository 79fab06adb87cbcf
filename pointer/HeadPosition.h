#pragma once
// From the four sensor readings to a head position on two axes, in fixed point
// (1/10000 display unit), and the calibration window that stretches the user's
// range of movement over the whole scale.
//
// The estimate and the window are computed in 80-bit extended arithmetic, one
// rounding (to nearest, ties to even) after every single operation in a fixed
// order; the roundings between the steps decide exact halves, so neither double
// nor an exact quotient gives the same positions.
#include <cstdint>

namespace head {
constexpr int32_t LowSignalLimit = 100; // a total at or below it gives the fallback
constexpr int64_t Fallback = 327670000; // middle of the scale, display 32767
constexpr int32_t ScaleFactor = 65535;  // display units across the scale
constexpr int32_t FixedPointFactor = 10000;
constexpr int64_t RangeTop = 655350000; // ScaleFactor * FixedPointFactor
} // namespace head

struct HeadEstimate {
    int64_t headX = 0;
    int64_t headY = 0;
    bool operator==(const HeadEstimate&) const = default;
};

// headX grows with the share of channels 2 and 4 in the total, headY with that
// of channels 1 and 2; channel 3 only adds to the total. Both are in
// 0..655350000 for readings in 0..1023.
HeadEstimate estimateHead(int32_t sensor1, int32_t sensor2, int32_t sensor3, int32_t sensor4);

// h / 10000 rounded to nearest, ties to even (327675000 -> 32768, 327685000 ->
// 32768). A quotient outside the 32-bit range keeps its low 32 bits.
int32_t toDisplayUnits(int64_t h);

// One axis: tl and br are the corners in display units, taken as they are
// (no ordering assumed). At or before tl gives 0, at or beyond br gives
// 655350000, in between maps linearly onto 0..655350000.
int64_t applyCalibrationWindow(int64_t h, int32_t tl, int32_t br);
