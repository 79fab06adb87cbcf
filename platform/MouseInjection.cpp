/*
 * Picks the mouse injector by trying openers in order and gathering the message of each one that
 * throws. createMouseInjector fills in the real backends; chooseMouseInjector decides over
 * whatever openers it is given and hands back an injector even when all of them fail.
 */
#include "platform/MouseInjection.h"

#include "platform/UinputInjector.h"
#include "platform/XTestInjector.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>

#include <exception>

namespace {

std::unique_ptr<MouseInjector> tryOpen(const std::function<std::unique_ptr<MouseInjector>()>& open,
                                       std::vector<std::string>& reasons)
{
    // Calling an empty function would throw bad_function_call and put its text among the reasons;
    // an unset opener is passed over without one.
    if (!open)
        return nullptr;
    try {
        return open();
    } catch (const std::exception& e) {
        reasons.emplace_back(e.what());
        return nullptr;
    }
}

ScreenRect toRect(const QRect& r)
{
    return ScreenRect{r.x(), r.y(), r.width(), r.height()};
}

DesktopLayout qtDesktopLayout()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {};
    return DesktopLayout{toRect(screen->geometry()), toRect(screen->virtualGeometry())};
}

// The display Qt itself is connected to; empty means the default one.
std::string qtDisplayName()
{
#if QT_CONFIG(xcb)
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (Display* display = x11->display())
            return DisplayString(display);
    }
#endif
    return {};
}

} // namespace

std::string injectionUnavailableText(const std::vector<std::string>& reasons)
{
    std::string text =
        "Nie można poruszać wskaźnikiem myszy ani naciskać jej przycisków. "
        "Sterownik działa dalej, ale nie steruje wskaźnikiem.\n\n"
        "Co zrobić: w sesji X11 serwer X musi udostępniać rozszerzenie XTEST. "
        "W sesji Wayland lub na konsoli potrzebne jest urządzenie /dev/uinput: "
        "załaduj moduł jądra uinput (sudo modprobe uinput), zainstaluj regułę udev "
        "70-nalvero-uinput.rules w katalogu /etc/udev/rules.d (opis w README), "
        "a potem wyloguj się i zaloguj ponownie.";
    if (!reasons.empty()) {
        text += "\n\nSzczegóły:";
        for (const std::string& r : reasons)
            text += "\n" + r;
    }
    return text;
}

std::unique_ptr<MouseInjector> chooseMouseInjector(const InjectionBackends& backends, std::string& problem)
{
    // Cleared first, so that a text from an earlier call cannot pass for a failure of this one.
    problem.clear();
    std::vector<std::string> reasons;
    // When XTest fails its reason is kept, but it is shown only if uinput fails too: the text then
    // lists both, XTest first. If uinput opens, the reasons are dropped.
    if (backends.x11) {
        if (auto injector = tryOpen(backends.openXTest, reasons))
            return injector;
    }
    if (auto injector = tryOpen(backends.openUinput, reasons))
        return injector;
    problem = injectionUnavailableText(reasons);
    return std::make_unique<NullInjector>();
}

std::unique_ptr<MouseInjector> createMouseInjector(std::string& problem)
{
    InjectionBackends backends;
    backends.x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    // The display name is looked up when the opener runs, so only on xcb.
    backends.openXTest = [] { return std::make_unique<XTestInjector>(qtDisplayName()); };
    // The function itself is handed over, not a layout read here.
    backends.openUinput = [] { return UinputInjector::open(qtDesktopLayout); };
    return chooseMouseInjector(backends, problem);
}
