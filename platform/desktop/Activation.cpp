#include "platform/desktop/Activation.h"

#include <QDeadlineTimer>
#include <QGuiApplication>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <wayland-client.h>

namespace {

constexpr size_t kMaxTokenLength = 200;
constexpr char kTokenVariable[] = "XDG_ACTIVATION_TOKEN";

// The two interfaces of the activation protocol (staging/xdg-activation,
// version 1), as its XML describes them; only their requests' order and
// signatures matter to the wire. (libwayland takes the type lists as
// non-const arrays.)
extern const wl_interface tokenInterface;

const wl_interface* noTypes[] = {nullptr, nullptr};
const wl_interface* newTokenTypes[] = {&tokenInterface};
const wl_interface* activateTypes[] = {nullptr, &wl_surface_interface};
const wl_interface* serialTypes[] = {nullptr, &wl_seat_interface};
const wl_interface* surfaceTypes[] = {&wl_surface_interface};

const wl_message activationRequests[] = {
    {"destroy", "", noTypes},
    {"get_activation_token", "n", newTokenTypes},
    {"activate", "so", activateTypes},
};
const wl_interface activationInterface = {"xdg_activation_v1", 1, 3, activationRequests, 0, nullptr};

enum ActivationRequest : uint32_t { activationDestroy = 0, activationGetToken = 1 };

const wl_message tokenRequests[] = {
    {"set_serial", "uo", serialTypes}, {"set_app_id", "s", noTypes}, {"set_surface", "o", surfaceTypes},
    {"commit", "", noTypes},           {"destroy", "", noTypes},
};
const wl_message tokenEvents[] = {
    {"done", "s", noTypes},
};
const wl_interface tokenInterface = {"xdg_activation_token_v1", 1, 5, tokenRequests, 1, tokenEvents};

enum TokenRequest : uint32_t { tokenSetAppId = 1, tokenCommit = 3, tokenDestroy = 4 };

struct Asking {
    uint32_t activationName = 0;
    bool listed = false; // the registry's globals have all been announced
    bool answered = false;
    std::string token;
};

void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t)
{
    auto* asking = static_cast<Asking*>(data);
    if (std::string_view(interface) == activationInterface.name)
        asking->activationName = name;
}

void onGlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemoved};

void onSynced(void* data, wl_callback*, uint32_t)
{
    static_cast<Asking*>(data)->listed = true;
}

const wl_callback_listener syncListener = {onSynced};

struct TokenListener {
    void (*done)(void* data, wl_proxy* token, const char* text);
};

void onToken(void* data, wl_proxy*, const char* text)
{
    auto* asking = static_cast<Asking*>(data);
    asking->answered = true;
    asking->token = text != nullptr ? text : "";
}

const TokenListener tokenListener = {onToken};

// Reads and handles the desktop's events until `reached` holds, the
// connection fails or the time is up; never blocks past the deadline.
bool dispatchUntil(wl_display* display, const bool& reached, const QDeadlineTimer& deadline)
{
    while (!reached) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
            if (reached)
                return true;
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd p{wl_display_get_fd(display), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n <= 0) {
            wl_display_cancel_read(display);
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            return false;
    }
    return true;
}

std::string askForToken(wl_display* display, const std::string& appId, const QDeadlineTimer& deadline)
{
    Asking asking;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &asking);
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &syncListener, &asking);
    const bool listed = dispatchUntil(display, asking.listed, deadline);
    wl_callback_destroy(sync);
    if (!listed || asking.activationName == 0) {
        wl_registry_destroy(registry);
        return {};
    }
    auto* activation =
        static_cast<wl_proxy*>(wl_registry_bind(registry, asking.activationName, &activationInterface, 1));
    wl_proxy* token = wl_proxy_marshal_flags(activation, activationGetToken, &tokenInterface, 1, 0, nullptr);
    wl_proxy_add_listener(token, reinterpret_cast<void (**)(void)>(const_cast<TokenListener*>(&tokenListener)),
                          &asking);
    if (!appId.empty())
        wl_proxy_marshal_flags(token, tokenSetAppId, nullptr, 1, 0, appId.c_str());
    wl_proxy_marshal_flags(token, tokenCommit, nullptr, 1, 0);
    dispatchUntil(display, asking.answered, deadline);
    wl_proxy_marshal_flags(token, tokenDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    wl_proxy_marshal_flags(activation, activationDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    wl_registry_destroy(registry);
    wl_display_flush(display);
    return asking.token;
}

} // namespace

bool validActivationToken(std::string_view token)
{
    if (token.empty() || token.size() > kMaxTokenLength)
        return false;
    for (const char c : token)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

std::string startupActivationToken()
{
    const char* token = std::getenv(kTokenVariable);
    return token != nullptr && validActivationToken(token) ? std::string(token) : std::string();
}

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::string requestActivationToken(const std::string& appId, int waitMs)
{
    // Only where Qt itself talks to a Wayland desktop: elsewhere a default
    // socket name could lead to some other session's compositor.
    if (!onWayland() || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        return {};
    std::string token = askForToken(display, appId, QDeadlineTimer(waitMs));
    wl_display_disconnect(display);
    return validActivationToken(token) ? token : std::string();
}

ActivationTokenScope::ActivationTokenScope(const std::string& token)
{
    if (!onWayland() || !validActivationToken(token))
        return;
    active_ = qputenv(kTokenVariable, QByteArray::fromStdString(token));
}

ActivationTokenScope::~ActivationTokenScope()
{
    if (active_)
        qunsetenv(kTokenVariable);
}
