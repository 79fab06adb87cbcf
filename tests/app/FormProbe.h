#pragma once
// The tests' narrow way into the main window's program-wide state, and into
// its controls before it is shown.
#include "app/EyeCapture.h"
#include "app/Unit1.h"
#include "driver/DriverSession.h"

struct TForm1Probe {
    static void setPointer(TForm1& form, const PointerState& state) { form.session_->setPointerState(state); }
    static TEyeCapture& eyeCapture(TForm1& form) { return *form.eyeCapture_; }
    // What the report stream's thread left is shown now, not at the next
    // notice interval.
    static void catchUp(TForm1& form) { form.session_->catchUp(); }
    // The window's controls, made now as its first showing makes them, so
    // that a test can read and use them while the window stays hidden.
    static TForm1& makeWindow(TForm1& form)
    {
        form.makeWindow();
        return form;
    }
};
