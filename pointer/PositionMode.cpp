/*
 * Moves each axis on its own from the previous pointer value toward the windowed head position, in
 * wrapping 32-bit arithmetic.
 */
#include "pointer/PositionMode.h"

#include "platform/input/MouseEvent.h"
#include "pointer/HeadPosition.h"
#include "pointer/Wrap32.h"

int32_t smoothAxis(int32_t t, int32_t p, int32_t s)
{
    const int32_t d = wrap32::sub(t, p);
    if (wrap32::neg(s) <= d && d <= s)
        return t; // within the band
    if (d >= position::JumpDistance || d <= -position::JumpDistance)
        return t; // too far to walk
    // With s = 1000 and p = 10000, t = 13000 gives d = 3000 and a result of 11000; t = 7000 gives
    // 9000.
    if (d > s)
        return wrap32::add(p, s);
    return wrap32::sub(p, s);
}

PointerStep positionModeStep(int64_t headX, int64_t headY, PointerState pointer, int32_t smoothing)
{
    const int32_t s = wrap32::abs(smoothing);
    pointer.pointerX = smoothAxis(toDisplayUnits(headX), pointer.pointerX, s);
    pointer.pointerY = smoothAxis(toDisplayUnits(headY), pointer.pointerY, s);
    return {pointer, {MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE, pointer.pointerX, pointer.pointerY}};
}
