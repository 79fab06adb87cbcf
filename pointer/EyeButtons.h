#pragma once
// Eye events to mouse buttons: the right eye works the right button, the left
// eye the left button, and the device can ask for a double click. Each eye has
// an indicator that only this code sets.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/input/MouseEvent.h"
#include "wire/Wire.h"

// The eye indicators' states afterwards (the window's `RB_Left` and
// `RB_Right`); an empty one is left as it is.
struct IndicatorChange {
    std::optional<bool> leftEye;
    std::optional<bool> rightEye;
    bool operator==(const IndicatorChange&) const = default;
};

// Button events to inject, in order (MOUSEEVENTF_* button flags, each a call
// of its own with dx = dy = 0), then the indicator change.
struct EyeAction {
    std::vector<uint32_t> events;
    IndicatorChange indicators;
    bool operator==(const EyeAction&) const = default;
};

// The eye event table. Values other than 0xFF and 0x00 do nothing, and so does
// (DoubleClick, 0x00).
EyeAction eyeEventFor(uint8_t tag, uint8_t value);

// Which buttons the eye events left pressed, so that stopping the link can
// release them. The system would otherwise keep a button down with no eye
// record ever coming to lift it. Setup on its own leaves this as it is.
struct EyeButtons {
    bool left = false;
    bool right = false;
    // Follows button events as they are injected; a second press of a held
    // button changes nothing, one release lifts it.
    void apply(uint32_t event);
    bool operator==(const EyeButtons&) const = default;
};

// The releases for the held buttons, left first, and the clearing of their
// indicators. Nothing for a button that is not held.
EyeAction releaseOnStop(const EyeButtons& held);

// Injects the table's events for one record in stream order, then returns the
// indicator change for the window to show. `held` follows each event that was
// injected, so it stays true to the system even when an injection throws.
IndicatorChange handleEyeRecord(uint8_t tag, uint8_t value, EyeButtons& held, MouseInjector& injector);

// When the link stops: releases what the eyes hold down; returns the
// indicators to clear. `held` is empty afterwards.
IndicatorChange releaseEyeButtons(EyeButtons& held, MouseInjector& injector);
