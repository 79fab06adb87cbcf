#pragma once
// The settings as the driver uses them, in the domain's words. The window's
// controls hold them while the user edits them and update this record at
// each change, so what the driver reads at the moment of use is what they
// show.
#include <cstdint>
#include <string>

#include "pointer/PointerControl.h"

// The designed values of the handshake's two numbers, which the settings
// table checks against its own (the record, holding a string, cannot be made
// in a constant expression by every compiler we build with).
inline constexpr int32_t designedLoopDelay = 26;
inline constexpr int32_t designedEyeDelay = 125;

// Ranges and designed values: app/SettingsTable.h.
struct SettingsRecord {
    std::string port;                      // the chosen port's name, empty when none is chosen
    PointerSettings pointer;               // the mode, the calibration corners, the centre, idle zone, speed, smoothing
    int32_t loopDelay = designedLoopDelay; // the loop delay slider's position
    int32_t eyeDelay = designedEyeDelay;   // the blink time slider's position
};
