/*
 * Picks the pointer backend for the session and, when none opens, composes the Polish text that
 * tells the user what to do. createMouseInjector fills in the real environment and openers;
 * chooseMouseInjector tries them in order through tryOpen, which turns exceptions into entries in
 * Attempts. Those reasons and the errno from uinput then decide the wording in
 * injectionUnavailableText. The caller gets an injector in either case, and a non-empty problem is
 * the sign that it is the one that does nothing.
 */
#include "platform/input/InjectorChoice.h"

#include "platform/input/uinput/UinputInjector.h"
#include "platform/input/xtest/XTestInjector.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>

#include <cerrno>
#include <exception>

namespace {

struct Attempts {
    std::vector<std::string> reasons;
    int uinputErrno = 0;
};

std::unique_ptr<MouseInjector> tryOpen(const std::function<std::unique_ptr<MouseInjector>()>& open, Attempts& attempts,
                                       bool isUinput)
{
    // An opener that was not set counts as unavailable and leaves no reason in the message.
    if (!open)
        return nullptr;
    try {
        return open();
    } catch (const InjectionOpenError& e) {
        // Handlers are tried in order, so this one stands before the general one, where
        // errorNumber would be out of reach.
        attempts.reasons.emplace_back(e.what());
        // Only uinput's errno is kept, as the message reads it as the state of /dev/uinput. A
        // uinput failure of another type leaves it 0, and the session then picks the advice.
        if (isUinput)
            attempts.uinputErrno = e.errorNumber;
        return nullptr;
    } catch (const std::exception& e) {
        attempts.reasons.emplace_back(e.what());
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
    // The primary screen beside the whole desktop: with two 1920x1080 screens side by side, the
    // primary on the left, these are 0,0 1920x1080 and 0,0 3840x1080.
    return DesktopLayout{toRect(screen->geometry()), toRect(screen->virtualGeometry())};
}

// The display Qt itself is connected to; else DISPLAY (empty: the default one).
std::string xDisplayName()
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

DesktopSession desktopSession(const std::function<std::string(const char*)>& variable)
{
    const std::string type = variable("XDG_SESSION_TYPE");
    // Tested before DISPLAY, which XWayland sets as well: with both variables set the answer is
    // Wayland.
    if (type == "wayland" || !variable("WAYLAND_DISPLAY").empty())
        return DesktopSession::Wayland;
    if (type == "x11" || !variable("DISPLAY").empty())
        return DesktopSession::X11;
    return DesktopSession::Console;
}

namespace {
// A path as one word of a shell command.
std::string shellWord(const std::string& path)
{
    // A path of these characters alone means the same to the shell unquoted, so the command shown
    // stays easy to read.
    if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+")
        == std::string::npos)
        return path;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
} // namespace

std::string injectionUnavailableText(DesktopSession session, const std::vector<std::string>& reasons, int uinputErrno,
                                     const UinputRule& rule)
{
    std::string text =
        "Nie można poruszać wskaźnikiem myszy ani naciskać jej przycisków. "
        "Sterownik działa dalej, ale nie steruje wskaźnikiem.\n\n";
    // With the rule in effect only the module and a new login can be missing.
    const std::string ruleStep =
        rule.inEffect ? std::string()
                      : "zainstaluj regułę udev " + UinputRuleName + " dostarczaną z programem (sudo install -m 644 "
                            + shellWord(rule.path.empty() ? UinputRuleName : rule.path) + " /etc/udev/rules.d/)";
    const std::string ruleNotice =
        rule.inEffect
            ? " (reguła udev " + UinputRuleName + ", która daje ten dostęp, jest już zainstalowana: " + rule.path + ")"
            : std::string();
    const std::string relogin = "wyloguj się i zaloguj ponownie" + ruleNotice + ".\n"
                                "Więcej na stronie pomocy (zakładka „Pomoc”) i w podręczniku (man nalvero).";
    // Joins the module step, the rule step when there is one, and the new login into one sentence;
    // an empty ruleStep takes its comma with it.
    const auto afterModule = [&](const std::string& module) {
        return module + (ruleStep.empty() ? "" : ", " + ruleStep) + ", a potem " + relogin;
    };
    // The known errno is tested before the session, since it names the cause exactly. On X11 with
    // XTest failed and uinput refused with EACCES, the text is therefore about permissions, and
    // XTest's failure shows only among the details.
    if (uinputErrno == ENOENT || uinputErrno == ENODEV || uinputErrno == ENXIO) {
        text += "Przyczyna: w systemie nie ma urządzenia /dev/uinput, bo moduł jądra uinput nie jest załadowany.\n"
                + afterModule(
                    "Co zrobić: załaduj moduł (sudo modprobe uinput; żeby ładował się przy każdym starcie: "
                    "echo uinput | sudo tee /etc/modules-load.d/nalvero-uinput.conf)");
    } else if (uinputErrno == EACCES || uinputErrno == EPERM) {
        // A refusal means the device node is there, so loading the module is left out of the
        // steps.
        text += "Przyczyna: brak uprawnień do urządzenia /dev/uinput.\nCo zrobić: "
                + (ruleStep.empty() ? relogin : ruleStep + ", a potem " + relogin);
    } else if (session == DesktopSession::X11) {
        text += afterModule(
            "Co zrobić: w sesji X11 serwer X musi udostępniać rozszerzenie XTEST. "
            "Można też użyć urządzenia /dev/uinput: załaduj moduł jądra uinput (sudo modprobe uinput)");
    } else {
        text += afterModule(
            "Co zrobić: w sesji Wayland i na konsoli wskaźnikiem porusza urządzenie /dev/uinput: "
            "załaduj moduł jądra uinput (sudo modprobe uinput)");
    }
    if (!reasons.empty()) {
        text += "\n\nSzczegóły:";
        for (const std::string& r : reasons)
            text += "\n" + r;
    }
    return text;
}

std::unique_ptr<MouseInjector> chooseMouseInjector(const InjectionBackends& backends, std::string& problem)
{
    problem.clear();
    Attempts attempts;
    if (backends.session == DesktopSession::X11) {
        if (auto injector = tryOpen(backends.openXTest, attempts, false))
            return injector;
    }
    // Reached on X11 only after XTest failed. If uinput opens, XTest's reason is dropped and
    // problem stays empty, so the user sees no message.
    if (auto injector = tryOpen(backends.openUinput, attempts, true))
        return injector;
    problem = injectionUnavailableText(backends.session, attempts.reasons, attempts.uinputErrno, backends.rule);
    return std::make_unique<NullInjector>();
}

std::unique_ptr<MouseInjector> createMouseInjector(std::string& problem, const UinputRule& rule)
{
    InjectionBackends backends;
    backends.rule = rule;
    backends.session = desktopSession([](const char* name) { return qEnvironmentVariable(name).toStdString(); });
    // The openers run only when chooseMouseInjector calls them, so off X11 no XTest connection is
    // tried.
    backends.openXTest = [] { return std::make_unique<XTestInjector>(xDisplayName()); };
    // The layout is handed over as a function, not as a value computed here.
    backends.openUinput = [] { return UinputInjector::open(qtDesktopLayout); };
    return chooseMouseInjector(backends, problem);
}
