#pragma once
// Direction mode: the head works like a joystick. Its offset from the centre,
// shifted toward zero by the idle zone, gives a relative step that grows with
// the distance.
#include <cstdint>

#include "pointer/PointerTypes.h"

namespace direction {
constexpr int32_t SpeedDivisor = 15000;
} // namespace direction

struct DirectionSettings {
    int32_t centreX = 32767; // display units, read unlimited
    int32_t centreY = 32767;
    int32_t idleZone = 2500; // half-width i, 1..5000
    int32_t speed = 12;      // v, 2..22
};

// One axis, offset o: 0 within [-i, i], else v * (o -/+ i) / 15000 truncated
// toward zero. 32-bit arithmetic that keeps the low bits of what does not fit.
int32_t directionStep(int32_t o, int32_t i, int32_t v);

// With the windowed estimate. The steps become `pointerX`/`pointerY`, and a
// relative move by them follows, also when both are 0.
PointerStep directionModeStep(int64_t headX, int64_t headY, const DirectionSettings& settings);
