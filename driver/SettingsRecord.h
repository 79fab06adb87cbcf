#pragma once
// The settings as the driver uses them, in the domain's words. The window's
// controls hold them while the user edits them and update this record at
// each change, so what the driver reads at the moment of use is what they
// show.
#include <cstdint>
#include <string>

#include "pointer/PointerControl.h"

struct SettingsRecord {
    std::string port;        // the chosen port's name, empty when none is chosen
    PointerSettings pointer; // the mode, the calibration corners, the centre, idle zone, speed, smoothing
    int32_t loopDelay = 26;  // the loop delay slider's position, 1..51
    int32_t eyeDelay = 125;  // the blink time slider's position, 1..250
};
