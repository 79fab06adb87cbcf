#pragma once
// The choice of the pointer injection backend at start-up: XTest when Qt runs
// on X11, uinput otherwise, and an injector that does nothing when neither can
// be used, so that the rest of the driver keeps working.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MouseEvent.h"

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

// The message shown when neither backend can be used: what is wrong and what to
// do, in Polish, then the reasons the backends gave, one a line.
std::string injectionUnavailableText(const std::vector<std::string>& reasons);

// The backends that chooseMouseInjector may open. Each opener throws, with a
// message that names the failing call, when its backend cannot be used.
struct InjectionBackends {
    bool x11 = false; // Qt runs on xcb
    std::function<std::unique_ptr<MouseInjector>()> openXTest;
    std::function<std::unique_ptr<MouseInjector>()> openUinput;
};

// On X11 XTest first, then uinput; elsewhere uinput alone (XTest would reach only
// the X clients of XWayland). When none opens: a NullInjector, and `problem`
// holds the text for the message box; otherwise `problem` is left empty.
std::unique_ptr<MouseInjector> chooseMouseInjector(const InjectionBackends& backends, std::string& problem);

// The same over the real backends; needs the QGuiApplication to exist. The
// caller shows `problem` in a message box when it is not empty.
std::unique_ptr<MouseInjector> createMouseInjector(std::string& problem);
