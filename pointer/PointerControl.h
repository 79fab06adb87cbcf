#pragma once
// One estimate from sensor readings to a pointer move: the estimate, the values
// for the position labels, the calibration window on X then Y, and the hand-over
// to the selected mode.
#include <cstdint>

#include "platform/input/MouseEvent.h"
#include "pointer/DirectionMode.h"
#include "pointer/HeadPosition.h"
#include "pointer/PointerTypes.h"
#include "pointer/PositionMode.h"

enum class PointerMode { Position, Direction }; // the window's `RB_Mode1`, `RB_Mode2`

// The settings as read for one estimate: the window reads them at each use,
// numbers by its number-reading rule (unlimited 32-bit values). The designed
// values; the settings table holds the same ones (a static_assert in
// app/SettingsTable.h checks them).
struct PointerSettings {
    PointerMode mode = PointerMode::Position;
    // The calibration window: its top-left and bottom-right corners.
    int32_t topLeftX = 0;
    int32_t topLeftY = 0;
    int32_t bottomRightX = 65535;
    int32_t bottomRightY = 65535;
    // Direction mode: the centre, the idle zone around it, the speed.
    int32_t centreX = 32767;
    int32_t centreY = 32767;
    int32_t idleZone = 2500;
    int32_t speed = 12;
    // Position mode: the smoothing position, -2000..0.
    int32_t smoothing = -1000;
};

// The head position the window shows (its `XLabel` and `YLabel`): the
// estimate before the window, in display units, never negative.
struct HeadLabels {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const HeadLabels&) const = default;
};

struct HeadFrame {
    HeadLabels labels;
    HeadEstimate windowed; // what the mode steers by
};

// The pure part: estimate, labels, window.
HeadFrame estimateFrame(int32_t sensor1, int32_t sensor2, int32_t sensor3, int32_t sensor4,
                        const PointerSettings& settings);

// The mode step for a windowed estimate; the mode is taken anew each time.
PointerStep modeStep(const HeadEstimate& windowed, const PointerSettings& settings, PointerState pointer);

// The hand-over: updates `pointer` first, then makes the mode's one move, so a
// failing injection leaves the pointer values as the mode set them.
void handOver(const HeadEstimate& windowed, const PointerSettings& settings, PointerState& pointer,
              MouseInjector& injector);
