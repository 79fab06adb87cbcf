#pragma once
// The tests' narrow way into the main window's program-wide state.
#include "app/EyeCapture.h"
#include "app/Unit1.h"
#include "driver/DriverSession.h"

struct TForm1Probe {
    static PointerState& pointer(TForm1& form) { return form.session_->pointerState(); }
    static TEyeCapture& eyeCapture(TForm1& form) { return *form.eyeCapture_; }
};
