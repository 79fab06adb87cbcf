/*
 * Chains the estimate, the calibration window and the selected mode as functions of their
 * arguments; only handOver has effects, on the caller's pointer state and on the injector.
 */
#include "pointer/PointerControl.h"

HeadFrame estimateFrame(int32_t sensor1, int32_t sensor2, int32_t sensor3, int32_t sensor4,
                        const PointerSettings& settings)
{
    const HeadEstimate estimate = estimateHead(sensor1, sensor2, sensor3, sensor4);
    HeadFrame frame;
    // The labels show the estimate before the window, so the corners that the
    // capture buttons take from them compare in the same units.
    frame.labels = {toDisplayUnits(estimate.headX), toDisplayUnits(estimate.headY)};
    frame.windowed.headX = applyCalibrationWindow(estimate.headX, settings.topLeftX, settings.bottomRightX);
    frame.windowed.headY = applyCalibrationWindow(estimate.headY, settings.topLeftY, settings.bottomRightY);
    return frame;
}

PointerStep modeStep(const HeadEstimate& windowed, const PointerSettings& settings, PointerState pointer)
{
    if (settings.mode == PointerMode::Position)
        return positionModeStep(windowed.headX, windowed.headY, pointer, settings.smoothing);
    // Direction mode is not given the previous pointer: its step comes from the windowed position
    // and these four settings, while position mode walks on from the last values.
    return directionModeStep(windowed.headX, windowed.headY,
                             {settings.centreX, settings.centreY, settings.idleZone, settings.speed});
}

void handOver(const HeadEstimate& windowed, const PointerSettings& settings, PointerState& pointer,
              MouseInjector& injector)
{
    // modeStep works on a copy, so `pointer` keeps the old values until the assignment below.
    const PointerStep step = modeStep(windowed, settings, pointer);
    pointer = step.pointer;
    injector.mouse_event(step.move.flags, step.move.dx, step.move.dy);
}
