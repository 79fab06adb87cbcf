#pragma once
// Position mode: the windowed head position is an absolute place on the
// screen; the pointer snaps to it when close or far, and in between walks
// toward it by the smoothing amount on each estimate.
#include <cstdint>

#include "pointer/PointerTypes.h"

namespace position {
constexpr int32_t JumpDistance = 5000; // display units
} // namespace position

// One axis: target t, current p, smoothing amount s (0..2000), d = t - p.
// |d| <= s snaps to t, |d| >= 5000 jumps to t, otherwise p moves by s toward t.
int32_t smoothAxis(int32_t t, int32_t p, int32_t s);

// With the windowed estimate, the current `pointerX`/`pointerY` and the
// smoothing position (-2000..0; its magnitude is the smoothing amount).
// Always ends with an absolute move to the new pointer values, changed or not.
PointerStep positionModeStep(int64_t headX, int64_t headY, PointerState pointer, int32_t smoothing);
