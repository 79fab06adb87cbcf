/*
 * Gets an activation token from a Wayland compositor and passes tokens on through the environment.
 * requestActivationToken opens a connection of its own beside Qt's, and askForToken runs the
 * exchange on it: list the globals, bind the activation interface, commit a token request, wait
 * for the answer. The listeners write into one Asking object, whose flags end the waits in
 * dispatchUntil. Tokens read from the environment, received or about to be exported pass through
 * validActivationToken first.
 */
#include "platform/desktop/Activation.h"

#include <QDeadlineTimer>
#include <QGuiApplication>

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
// The protocol's types and numbers only: every call goes through `Wayland`.
#include <wayland-client.h>

namespace {

// libwayland-client, loaded where Qt itself speaks Wayland (which has loaded
// it already): a program on X11 never maps it.
struct Wayland {
    decltype(&wl_display_connect) displayConnect = nullptr;
    decltype(&wl_display_disconnect) displayDisconnect = nullptr;
    decltype(&wl_display_prepare_read) displayPrepareRead = nullptr;
    decltype(&wl_display_dispatch_pending) displayDispatchPending = nullptr;
    decltype(&wl_display_flush) displayFlush = nullptr;
    decltype(&wl_display_cancel_read) displayCancelRead = nullptr;
    decltype(&wl_display_get_fd) displayGetFd = nullptr;
    decltype(&wl_display_read_events) displayReadEvents = nullptr;
    // Requests are marshalled by hand through this, because the inline wrappers in the header
    // would call the library's functions directly and so need it linked.
    decltype(&wl_proxy_marshal_flags) proxyMarshalFlags = nullptr;
    decltype(&wl_proxy_add_listener) proxyAddListener = nullptr;
    decltype(&wl_proxy_destroy) proxyDestroy = nullptr;
    decltype(&wl_proxy_get_version) proxyGetVersion = nullptr;
    const wl_interface* registryInterface = nullptr;
    const wl_interface* callbackInterface = nullptr;
    const wl_interface* surfaceInterface = nullptr;
    const wl_interface* seatInterface = nullptr;
};

// Serves functions and interface tables alike: dlsym gives an address, and the type of the field
// says what it is.
template <typename T>
bool take(void* library, const char* name, T& into)
{
    into = reinterpret_cast<T>(::dlsym(library, name));
    return into != nullptr;
}

// Null when the library or one of its names is missing.
const Wayland* loadWayland()
{
    void* library = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;
    // Static, since callers keep the pointer. The chain below stops at the first missing name and
    // leaves later fields null, so an incomplete table is not handed out.
    static Wayland w;
    const bool complete = take(library, "wl_display_connect", w.displayConnect)
                          && take(library, "wl_display_disconnect", w.displayDisconnect)
                          && take(library, "wl_display_prepare_read", w.displayPrepareRead)
                          && take(library, "wl_display_dispatch_pending", w.displayDispatchPending)
                          && take(library, "wl_display_flush", w.displayFlush)
                          && take(library, "wl_display_cancel_read", w.displayCancelRead)
                          && take(library, "wl_display_get_fd", w.displayGetFd)
                          && take(library, "wl_display_read_events", w.displayReadEvents)
                          && take(library, "wl_proxy_marshal_flags", w.proxyMarshalFlags)
                          && take(library, "wl_proxy_add_listener", w.proxyAddListener)
                          && take(library, "wl_proxy_destroy", w.proxyDestroy)
                          && take(library, "wl_proxy_get_version", w.proxyGetVersion)
                          && take(library, "wl_registry_interface", w.registryInterface)
                          && take(library, "wl_callback_interface", w.callbackInterface)
                          && take(library, "wl_surface_interface", w.surfaceInterface)
                          && take(library, "wl_seat_interface", w.seatInterface);
    // Kept loaded: the process may use it again, and Qt holds it anyway.
    return complete ? &w : nullptr;
}

// Loads on the first call and remembers the result, a failure included.
const Wayland* wayland()
{
    static const Wayland* const loaded = loadWayland();
    return loaded;
}

constexpr size_t kMaxTokenLength = 200;
constexpr char kTokenVariable[] = "XDG_ACTIVATION_TOKEN";

// The two interfaces of the activation protocol (staging/xdg-activation,
// version 1), as its XML describes them; only their requests' order and
// signatures matter to the wire. (libwayland takes the type lists as
// non-const arrays.) The core interfaces among the types are the loaded
// library's, put in once it is loaded.
extern const wl_interface tokenInterface;

// A type list has one entry for each argument in the signature, null for strings and numbers.
const wl_interface* noTypes[] = {nullptr, nullptr};
const wl_interface* newTokenTypes[] = {&tokenInterface};
const wl_interface* activateTypes[] = {nullptr, nullptr};
const wl_interface* serialTypes[] = {nullptr, nullptr};
const wl_interface* surfaceTypes[] = {nullptr};

// The addresses are known only after dlsym, so they cannot stand in the initialisers above. Must
// run before the token requests are sent. Index 1 is the second argument: in "so" the string is 0
// and the surface 1.
void putCoreTypes(const Wayland& wl)
{
    activateTypes[1] = wl.surfaceInterface;
    serialTypes[1] = wl.seatInterface;
    surfaceTypes[0] = wl.surfaceInterface;
}

const wl_message activationRequests[] = {
    {"destroy", "", noTypes},
    {"get_activation_token", "n", newTokenTypes},
    {"activate", "so", activateTypes},
};
const wl_interface activationInterface = {"xdg_activation_v1", 1, 3, activationRequests, 0, nullptr};

// The values are positions in activationRequests and go out as opcodes, so the two must keep the
// same order.
enum ActivationRequest : uint32_t { activationDestroy = 0, activationGetToken = 1 };

const wl_message tokenRequests[] = {
    {"set_serial", "uo", serialTypes}, {"set_app_id", "s", noTypes}, {"set_surface", "o", surfaceTypes},
    {"commit", "", noTypes},           {"destroy", "", noTypes},
};
const wl_message tokenEvents[] = {
    {"done", "s", noTypes},
};
const wl_interface tokenInterface = {"xdg_activation_token_v1", 1, 5, tokenRequests, 1, tokenEvents};

// Positions in tokenRequests: set_serial is 0, set_app_id 1, set_surface 2, commit 3, destroy 4.
enum TokenRequest : uint32_t { tokenSetAppId = 1, tokenCommit = 3, tokenDestroy = 4 };

// What the listeners have learnt so far. It lives on askForToken's stack, so no event may be
// dispatched to them after that returns. An activationName of 0 means the interface was not
// announced.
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

// Does nothing, but must exist: libwayland aborts on an event whose listener entry is null.
void onGlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemoved};

// The compositor handles requests in order, so this reply to the sync comes after the globals
// announced for the earlier registry request.
void onSynced(void* data, wl_callback*, uint32_t)
{
    static_cast<Asking*>(data)->listed = true;
}

const wl_callback_listener syncListener = {onSynced};

// libwayland reads a listener as an array of function pointers indexed by event, so the members
// must follow the order of tokenEvents.
struct TokenListener {
    void (*done)(void* data, wl_proxy* token, const char* text);
};

void onToken(void* data, wl_proxy*, const char* text)
{
    auto* asking = static_cast<Asking*>(data);
    // Kept apart from the token, so that an empty answer also ends the wait.
    asking->answered = true;
    asking->token = text != nullptr ? text : "";
}

const TokenListener tokenListener = {onToken};

// Reads and handles the desktop's events until `reached` holds, the
// connection fails or the time is up; never blocks past the deadline.
bool dispatchUntil(const Wayland& wl, wl_display* display, const bool& reached, const QDeadlineTimer& deadline)
{
    while (!reached) {
        // Preparing fails while events are still queued, so they are handled first. No read is
        // prepared inside this loop, hence its returns cancel nothing; after it, each way out must
        // either read or cancel.
        while (wl.displayPrepareRead(display) != 0) {
            if (wl.displayDispatchPending(display) < 0)
                return false;
            if (reached)
                return true;
        }
        // EAGAIN only means that the socket is full for now; the wait goes on.
        if (wl.displayFlush(display) < 0 && errno != EAGAIN) {
            wl.displayCancelRead(display);
            return false;
        }
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            wl.displayCancelRead(display);
            return false;
        }
        pollfd p{wl.displayGetFd(display), POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        // Zero is a timeout. After a signal the loop starts over with the time left: interrupted
        // 200 ms into a 500 ms wait, it polls for another 300.
        if (n <= 0) {
            wl.displayCancelRead(display);
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        // Reading uses up the prepared read even when it fails, so there is nothing to cancel
        // here.
        if (wl.displayReadEvents(display) < 0 || wl.displayDispatchPending(display) < 0)
            return false;
    }
    return true;
}

// libwayland keeps both pointers and copies nothing, so the listener and the data must outlive the
// proxy's events.
void addListener(const Wayland& wl, wl_proxy* proxy, const void* listener, void* data)
{
    wl.proxyAddListener(proxy, reinterpret_cast<void (**)(void)>(const_cast<void*>(listener)), data);
}

// Both waits share one deadline, so a slow listing leaves less time for the token. Returns an
// empty string when the protocol is not offered or no answer comes in time.
std::string askForToken(const Wayland& wl, wl_display* display, const std::string& appId,
                        const QDeadlineTimer& deadline)
{
    auto* const displayProxy = reinterpret_cast<wl_proxy*>(display);
    const uint32_t displayVersion = wl.proxyGetVersion(displayProxy);
    Asking asking;
    // The closing null holds the place of the new object's id, which libwayland fills in.
    wl_proxy* registry =
        wl.proxyMarshalFlags(displayProxy, WL_DISPLAY_GET_REGISTRY, wl.registryInterface, displayVersion, 0, nullptr);
    addListener(wl, registry, &registryListener, &asking);
    wl_proxy* sync =
        wl.proxyMarshalFlags(displayProxy, WL_DISPLAY_SYNC, wl.callbackInterface, displayVersion, 0, nullptr);
    addListener(wl, sync, &syncListener, &asking);
    const bool listed = dispatchUntil(wl, display, asking.listed, deadline);
    wl.proxyDestroy(sync);
    if (!listed || asking.activationName == 0) {
        wl.proxyDestroy(registry);
        return {};
    }
    // Bind names no interface in its signature, so the interface's name and version travel as
    // arguments before the new id.
    wl_proxy* activation = wl.proxyMarshalFlags(registry, WL_REGISTRY_BIND, &activationInterface, 1, 0,
                                                asking.activationName, activationInterface.name, 1u, nullptr);
    wl_proxy* token = wl.proxyMarshalFlags(activation, activationGetToken, &tokenInterface, 1, 0, nullptr);
    addListener(wl, token, &tokenListener, &asking);
    // The application id has to be set before the commit, which ends the token's setup.
    if (!appId.empty())
        wl.proxyMarshalFlags(token, tokenSetAppId, nullptr, 1, 0, appId.c_str());
    wl.proxyMarshalFlags(token, tokenCommit, nullptr, 1, 0);
    // The result is not needed: without an answer the token stays empty, and the clean-up is the
    // same.
    dispatchUntil(wl, display, asking.answered, deadline);
    // The flag frees the proxy along with sending the request. The registry has no destroy
    // request, so its proxy is only freed locally.
    wl.proxyMarshalFlags(token, tokenDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    wl.proxyMarshalFlags(activation, activationDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
    wl.proxyDestroy(registry);
    wl.displayFlush(display);
    return asking.token;
}

} // namespace

bool validActivationToken(std::string_view token)
{
    if (token.empty() || token.size() > kMaxTokenLength)
        return false;
    // Accepts codes 33 to 126, so spaces, control characters and newlines are refused. Bytes above
    // 127 fail whether char is signed (negative, below the space) or not (above "~").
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
    const Wayland* wl = wayland();
    if (wl == nullptr)
        return {};
    putCoreTypes(*wl);
    // Null makes libwayland take the display from the environment.
    wl_display* display = wl->displayConnect(nullptr);
    if (display == nullptr)
        return {};
    // The proxies are gone when this returns, as they must be before the disconnect.
    std::string token = askForToken(*wl, display, appId, QDeadlineTimer(waitMs));
    wl->displayDisconnect(display);
    return validActivationToken(token) ? token : std::string();
}

ActivationTokenScope::ActivationTokenScope(const std::string& token)
{
    if (!onWayland() || !validActivationToken(token))
        return;
    // The token stays in the process's environment, where child processes inherit it, until the
    // destructor removes it.
    active_ = qputenv(kTokenVariable, QByteArray::fromStdString(token));
}

ActivationTokenScope::~ActivationTokenScope()
{
    // Removes the variable only if this scope set it; an earlier value is not put back.
    if (active_)
        qunsetenv(kTokenVariable);
}
