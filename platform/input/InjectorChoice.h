#pragma once
// The choice of the pointer injection backend at start-up, by the desktop
// session rather than by Qt's platform plugin (on a Wayland session Qt may well
// run through XWayland, whose XTest reaches only X clients): XTest on an X11
// session, uinput on a Wayland session or the console, and an injector that does
// nothing when the one needed cannot be used, so that the rest of the driver
// keeps working.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/Installed.h"
#include "platform/input/MouseInjection.h"

enum class DesktopSession { X11, Wayland, Console };

// The session from its environment (`variable` gives a variable's value, empty
// when unset): Wayland when XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is
// set; else X11 when DISPLAY is set (startx from a console reports the type
// "tty") or the type is "x11"; else the console.
DesktopSession desktopSession(const std::function<std::string(const char*)>& variable);

// The message shown when the session's backend cannot be used, in Polish: what
// is wrong, the exact cause where it is known (no /dev/uinput, no permission on
// it), what to do, then the reasons the backends gave, one a line.
// `uinputErrno` is the errno of the failed open of /dev/uinput, 0 when unknown;
// `rule` is where the uinput rule is and whether udev already reads it.
std::string injectionUnavailableText(DesktopSession session, const std::vector<std::string>& reasons,
                                     int uinputErrno = 0, const UinputRule& rule = {});

// The backends that chooseMouseInjector may open. Each opener throws, with a
// message that names the failing call, when its backend cannot be used; the
// uinput opener throws InjectionOpenError when /dev/uinput cannot be opened.
struct InjectionBackends {
    DesktopSession session = DesktopSession::X11;
    std::function<std::unique_ptr<MouseInjector>()> openXTest;
    std::function<std::unique_ptr<MouseInjector>()> openUinput;
    UinputRule rule; // named in the message when neither can be used
};

// On X11 XTest, then uinput (which the X server also takes as a mouse); on
// Wayland and the console uinput alone. When none opens: a NullInjector, and
// `problem` holds the text for the message box; otherwise `problem` is empty.
std::unique_ptr<MouseInjector> chooseMouseInjector(const InjectionBackends& backends, std::string& problem);

// The same over the real backends and this process's environment; needs the
// QGuiApplication to exist. The caller shows `problem` in a message box when it
// is not empty; `rule` is named in it.
std::unique_ptr<MouseInjector> createMouseInjector(std::string& problem, const UinputRule& rule);
