// The start-up choice of the backend: the desktop session read from the
// environment, then the backends it needs, over openers that succeed or fail
// as told.
#include <gtest/gtest.h>

#include "platform/input/InjectorChoice.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A backend that does nothing but carry a name, by which chosenName() tells whose opener supplied
// it.
struct Tagged : MouseInjector {
    explicit Tagged(std::string n) : name(std::move(n)) {}
    void mouse_event(uint32_t, int32_t, int32_t) override {}
    std::string name;
};

using Environment = std::map<std::string, std::string>;

// Feeds the session detection from a map, so the environment of the machine running the tests
// plays no part. A variable that is not in the map reads as an empty string.
DesktopSession sessionOf(const Environment& env)
{
    return desktopSession([&](const char* name) {
        const auto found = env.find(name);
        return found == env.end() ? std::string() : found->second;
    });
}

// Thrown by the XTest opener and looked for again, word for word, at the end of the message to the
// user.
const std::string kXTestFailure = "XOpenDisplay(\":0\") failed";
// The sentence that every "injection unavailable" text has to begin with.
const std::string kLead = "Nie można poruszać wskaźnikiem myszy ani naciskać jej przycisków.";

// Used both for the error thrown and for the text expected, so the wording of strerror, which
// differs between systems, cannot make the two disagree.
std::string uinputFailure(int error)
{
    return "open(/dev/uinput) failed: " + std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

// Openers that record their turn and fail as told: XTest with a plain error,
// uinput with the errno of its open (0: it opens).
struct Openers {
    bool xtestOpens = true;
    int uinputErrno = 0;
    std::vector<std::string> tried;

    // The two lambdas keep a pointer to this object, so it must stay alive, and in place, for as
    // long as the returned backends are used.
    InjectionBackends backends(DesktopSession session)
    {
        InjectionBackends b;
        b.session = session;
        b.openXTest = [this]() -> std::unique_ptr<MouseInjector> {
            // Noted before the opener can throw, so failed attempts count as tried too.
            tried.push_back("xtest");
            if (!xtestOpens)
                throw std::runtime_error(kXTestFailure);
            return std::make_unique<Tagged>("xtest");
        };
        b.openUinput = [this]() -> std::unique_ptr<MouseInjector> {
            tried.push_back("uinput");
            // This error carries the errno beside its text, which lets the message name a cause;
            // the XTest failure above is text alone.
            if (uinputErrno != 0)
                throw InjectionOpenError(uinputFailure(uinputErrno), uinputErrno);
            return std::make_unique<Tagged>("uinput");
        };
        return b;
    }
};

std::string chosenName(const MouseInjector& injector)
{
    if (const auto* tagged = dynamic_cast<const Tagged*>(&injector))
        return tagged->name;
    // "?" matches no expected name, so an injector of an unforeseen type fails the comparison
    // instead of passing for "none".
    return dynamic_cast<const NullInjector*>(&injector) != nullptr ? "none" : "?";
}

// With both openers succeeding, the first backend tried is also the one chosen, so the list of
// attempts must hold that single name.
TEST(ChooseMouseInjector, TheSessionNotQtsPluginPicksTheBackend)
{
    struct Case {
        const char* situation;
        Environment env;
        const char* chosen; // with every backend opening
    };
    // A sign of Wayland, either the session type or its display variable, outweighs DISPLAY, which
    // XWayland sets as well. Without such a sign DISPLAY leads to XTest, even when the type is
    // "tty"; with no display at all uinput is what remains.
    const Case cases[] = {
        {"GNOME on Wayland, Qt through XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "uinput"},
        {"Wayland named by the type alone", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, "uinput"},
        {"a Wayland display without a session type", {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}}, "uinput"},
        {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, "xtest"},
        {"startx from a console", {{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}}, "xtest"},
        {"no session type, a display", {{"DISPLAY", ":0"}}, "xtest"},
        {"the console", {{"XDG_SESSION_TYPE", "tty"}}, "uinput"},
        {"nothing at all", {}, "uinput"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        Openers openers;
        // Starts with text in it, so the last check proves that a successful choice clears the
        // string and does not merely leave it alone.
        std::string problem = "left over";
        const auto injector = chooseMouseInjector(openers.backends(sessionOf(c.env)), problem);
        EXPECT_EQ(chosenName(*injector), c.chosen);
        EXPECT_EQ(openers.tried, std::vector<std::string>{c.chosen}) << "the other backend is not even opened";
        EXPECT_EQ(problem, "");
    }
}

// Only an X11 session has a second backend to fall back on. The Wayland and console rows let XTest
// open and still expect uinput alone to be tried.
TEST(ChooseMouseInjector, WhatIsTriedWhenABackendFailsAndWhatTheUserIsTold)
{
    struct Case {
        const char* situation;
        DesktopSession session;
        bool xtestOpens;
        int uinputErrno;
        std::vector<std::string> tried;
        const char* chosen;
        const char* cause; // in the message; "" when none is shown
    };
    const Case cases[] = {
        {"X11 without XTest", DesktopSession::X11, false, 0, {"xtest", "uinput"}, "uinput", ""},
        {"X11, nothing works",
         DesktopSession::X11,
         false,
         EACCES,
         {"xtest", "uinput"},
         "none",
         "Przyczyna: brak uprawnień do urządzenia /dev/uinput."},
        {"Wayland, no uinput module",
         DesktopSession::Wayland,
         true,
         ENOENT,
         {"uinput"},
         "none",
         "Przyczyna: w systemie nie ma urządzenia /dev/uinput, bo moduł jądra uinput nie jest załadowany."},
        {"Wayland, no permission",
         DesktopSession::Wayland,
         true,
         EACCES,
         {"uinput"},
         "none",
         "Przyczyna: brak uprawnień do urządzenia /dev/uinput."},
        {"console, no permission",
         DesktopSession::Console,
         true,
         EPERM,
         {"uinput"},
         "none",
         "Przyczyna: brak uprawnień do urządzenia /dev/uinput."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        Openers openers;
        openers.xtestOpens = c.xtestOpens;
        openers.uinputErrno = c.uinputErrno;
        std::string problem = "left over";
        const auto injector = chooseMouseInjector(openers.backends(c.session), problem);
        ASSERT_NE(injector, nullptr);
        EXPECT_EQ(openers.tried, c.tried);
        EXPECT_EQ(chosenName(*injector), c.chosen);
        // Once some backend opens, the failure of an earlier one is not reported: in the first row
        // XTest fails, uinput opens and the problem stays empty.
        if (std::string(c.chosen) != "none") {
            EXPECT_EQ(problem, "");
            continue;
        }
        // Searching back from position 0 can match only at the very start, so this checks how the
        // message begins.
        EXPECT_EQ(problem.rfind(kLead, 0), 0u) << problem;
        EXPECT_NE(problem.find(c.cause), std::string::npos) << problem;
        // The reasons, one a line, in the order the backends were tried.
        std::string reasons;
        // For "X11, nothing works" this gives a line with the XTest failure and then one with the
        // uinput failure for EACCES. It is compared with the tail of the message, so nothing may
        // follow the reasons.
        for (const std::string& t : c.tried)
            reasons += "\n" + (t == "xtest" ? kXTestFailure : uinputFailure(c.uinputErrno));
        EXPECT_EQ(problem.substr(problem.size() - reasons.size()), reasons) << problem;
        injector->mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0); // does nothing, throws nothing
    }
}

// Calls the text builder directly with an empty list of reasons, so only the errno shapes the
// advice. With errno 0 no cause is known, and the text has to offer both the module command and
// the udev rule.
TEST(ChooseMouseInjector, EachCauseComesWithItsRemedy)
{
    struct Case {
        int uinputErrno;
        std::vector<std::string> remedy;
    };
    const Case cases[] = {
        {ENOENT,
         {"sudo modprobe uinput", "/etc/modules-load.d/nalvero-uinput.conf", "70-nalvero-uinput.rules",
          "wyloguj się i zaloguj ponownie"}},
        {EACCES, {"70-nalvero-uinput.rules", "/etc/udev/rules.d", "wyloguj się i zaloguj ponownie"}},
        {0, {"/dev/uinput", "sudo modprobe uinput", "70-nalvero-uinput.rules", "wyloguj się i zaloguj ponownie"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uinputErrno);
        const std::string text = injectionUnavailableText(DesktopSession::Wayland, {}, c.uinputErrno);
        EXPECT_EQ(text.rfind(kLead, 0), 0u);
        for (const std::string& part : c.remedy)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
        EXPECT_EQ(text.find("Szczegóły"), std::string::npos) << "no reasons, no details";
    }
    EXPECT_EQ(injectionUnavailableText(DesktopSession::Wayland, {}, EACCES).find("modprobe"), std::string::npos)
        << "the module is there when only the permission is missing";
}

} // namespace

namespace {

TEST(ChooseMouseInjector, TheRuleIsNamedWhereItIsInstalled)
{
    // Makes a file lookup that says yes to a single path, so rules installed on the machine
    // running the test have no influence.
    const auto onlyFile = [](const std::string& present) {
        return [present](const std::string& path) { return path == present; };
    };
    // The folder name contains a space, so the install command expected below must have the path
    // in quotes.
    const std::string folderRule = "/home/ala/Moje programy/nalvero/udev/70-nalvero-uinput.rules";
    struct Case {
        std::string present; // the one rule file there is
        UinputRule expected;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    };
    // With no installed rule the path falls back to the udev folder beside the program, not in
    // effect, and the text gives the command that installs it. A rule found in either system
    // folder counts as in effect, and the text must then name it without asking for an
    // installation.
    const Case cases[] = {
        {"",
         {folderRule, false},
         {"sudo install -m 644 '" + folderRule + "' /etc/udev/rules.d/", "man nalvero", "„Pomoc”"},
         {}},
        {"/usr/lib/udev/rules.d/70-nalvero-uinput.rules",
         {"/usr/lib/udev/rules.d/70-nalvero-uinput.rules", true},
         {"jest już zainstalowana: /usr/lib/udev/rules.d/70-nalvero-uinput.rules", "wyloguj się i zaloguj ponownie"},
         {"sudo install"}},
        {"/etc/udev/rules.d/70-nalvero-uinput.rules",
         {"/etc/udev/rules.d/70-nalvero-uinput.rules", true},
         {"jest już zainstalowana: /etc/udev/rules.d/70-nalvero-uinput.rules"},
         {"sudo install"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present);
        const UinputRule rule = uinputRule("/home/ala/Moje programy/nalvero/nalvero.bin", onlyFile(c.present));
        EXPECT_EQ(rule.path, c.expected.path);
        EXPECT_EQ(rule.inEffect, c.expected.inEffect);
        // The advice about the rule has to be right whichever errno came with it, including 0 for
        // none.
        for (const int error : {EACCES, ENOENT, 0}) {
            const std::string text = injectionUnavailableText(DesktopSession::Wayland, {}, error, rule);
            for (const std::string& part : c.said)
                EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
            for (const std::string& part : c.unsaid)
                EXPECT_EQ(text.find(part), std::string::npos) << part << " in: " << text;
            for (const char* source : {"packaging", "README"})
                EXPECT_EQ(text.find(source), std::string::npos) << "no source tree is installed: " << text;
        }
    }
}

} // namespace
