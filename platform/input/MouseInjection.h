#pragma once
// What the pointer injectors have in common: the MouseInjector interface (in
// MouseEvent.h), the desktop's rectangles, the injector that does nothing, and
// the error of a backend that cannot be opened. Each injector includes this and
// neither includes the other; InjectorChoice.h chooses between them.
#include <stdexcept>
#include <string>

#include "platform/input/MouseEvent.h"

// A rectangle of the desktop in pixels; (x, y) is its top-left pixel.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Stands in when the pointer cannot be moved.
class NullInjector : public MouseInjector {
public:
    void mouse_event(uint32_t, int32_t, int32_t) override {}
};

// A backend could not be opened for a reason the user can mend; `errorNumber`
// is the errno of the failing open.
struct InjectionOpenError : std::runtime_error {
    InjectionOpenError(const std::string& message, int error) : std::runtime_error(message), errorNumber(error) {}
    int errorNumber;
};
