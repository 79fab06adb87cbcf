/*
 * Turns a head estimate into a relative mouse move, each axis on its own: display units, offset
 * from the centre, then directionStep.
 */
#include "pointer/DirectionMode.h"

#include "platform/input/MouseEvent.h"
#include "pointer/HeadPosition.h"
#include "pointer/Wrap32.h"

int32_t directionStep(int32_t o, int32_t i, int32_t v)
{
    if (wrap32::neg(i) <= o && o <= i)
        return 0;
    // The divisor is positive, so the division itself cannot overflow.
    if (o > i)
        return wrap32::mul(v, wrap32::sub(o, i)) / direction::SpeedDivisor;
    // Here o + i is negative, and so is the step: o = -10000, i = 2500, v = 12 gives -90000 /
    // 15000 = -6.
    return wrap32::mul(v, wrap32::add(o, i)) / direction::SpeedDivisor;
}

PointerStep directionModeStep(int64_t headX, int64_t headY, const DirectionSettings& settings)
{
    // A centre typed far outside 0..65535 makes these offsets wrap.
    const int32_t offsetX = wrap32::sub(toDisplayUnits(headX), settings.centreX);
    const int32_t offsetY = wrap32::sub(toDisplayUnits(headY), settings.centreY);
    PointerState pointer;
    pointer.pointerX = directionStep(offsetX, settings.idleZone, settings.speed);
    pointer.pointerY = directionStep(offsetY, settings.idleZone, settings.speed);
    return {pointer, {MOUSEEVENTF_MOVE, pointer.pointerX, pointer.pointerY}};
}
