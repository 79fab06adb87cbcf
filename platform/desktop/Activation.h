#pragma once
// Bringing the window to the front on Wayland, where a program may not take
// the focus by itself: the desktop hands out activation tokens
// (xdg-activation), and a window shown with a token it accepts is raised and
// focused. A launcher gives the program it starts one in XDG_ACTIVATION_TOKEN;
// a second start hands its token on to the running driver. On X11 none of
// this applies and nothing here changes anything.
#include <string>
#include <string_view>

// A token is opaque text from outside the program: accepted only when it is
// short and of plain printable characters, so it cannot break a line of the
// single-driver message, an environment entry or a protocol string.
bool validActivationToken(std::string_view token);

// The token this process was started with (XDG_ACTIVATION_TOKEN), if valid.
std::string startupActivationToken();

// Asks the Wayland desktop for a token of our own (no surface: this process
// may have none), for the program `appId`. Empty when not on Wayland, when the
// desktop has no activation protocol, or when it does not answer within
// `waitMs` milliseconds.
std::string requestActivationToken(const std::string& appId, int waitMs = 1000);

// For the lifetime of the scope, a valid token is where Qt's Wayland
// platform takes it from when the window asks to be activated
// (XDG_ACTIVATION_TOKEN); afterwards it is gone again, so a token is used at
// most once and never handed to a program the driver starts. Elsewhere than
// on Wayland, or with no valid token, it does nothing.
class ActivationTokenScope {
public:
    explicit ActivationTokenScope(const std::string& token);
    ~ActivationTokenScope();
    ActivationTokenScope(const ActivationTokenScope&) = delete;
    ActivationTokenScope& operator=(const ActivationTokenScope&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

// True when the application runs on Qt's Wayland platform.
bool onWayland();
