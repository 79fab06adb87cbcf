// The start-up choice of the backend, over openers that succeed or fail as told.
#include <gtest/gtest.h>

#include "platform/MouseInjection.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Tagged : MouseInjector {
    explicit Tagged(std::string n) : name(std::move(n)) {}
    void mouse_event(uint32_t, int32_t, int32_t) override {}
    std::string name;
};

struct ChoiceCase {
    const char* situation;
    bool x11;
    bool xtestOpens;
    bool uinputOpens;
    std::vector<std::string> tried;
    const char* chosen; // "" for the NullInjector
};

const std::string kXTestFailure = "XOpenDisplay(\":0\") failed";
const std::string kUinputFailure = "open(/dev/uinput) failed: Permission denied (errno 13)";
const std::string kLead = "Nie można poruszać wskaźnikiem myszy ani naciskać jej przycisków.";

TEST(ChooseMouseInjector, TriesTheBackendsOfTheDesktopInOrder)
{
    const ChoiceCase cases[] = {
        {"X11", true, true, true, {"xtest"}, "xtest"},
        {"X11 without XTest", true, false, true, {"xtest", "uinput"}, "uinput"},
        {"X11, nothing works", true, false, false, {"xtest", "uinput"}, ""},
        {"Wayland", false, true, true, {"uinput"}, "uinput"},
        {"Wayland without uinput", false, true, false, {"uinput"}, ""},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.situation);
        std::vector<std::string> tried;
        InjectionBackends backends;
        backends.x11 = c.x11;
        backends.openXTest = [&]() -> std::unique_ptr<MouseInjector> {
            tried.push_back("xtest");
            if (!c.xtestOpens)
                throw std::runtime_error(kXTestFailure);
            return std::make_unique<Tagged>("xtest");
        };
        backends.openUinput = [&]() -> std::unique_ptr<MouseInjector> {
            tried.push_back("uinput");
            if (!c.uinputOpens)
                throw std::runtime_error(kUinputFailure);
            return std::make_unique<Tagged>("uinput");
        };
        std::string problem = "left over";
        auto injector = chooseMouseInjector(backends, problem);
        ASSERT_NE(injector, nullptr);
        EXPECT_EQ(tried, c.tried);
        if (*c.chosen != '\0') {
            auto* tagged = dynamic_cast<Tagged*>(injector.get());
            ASSERT_NE(tagged, nullptr);
            EXPECT_EQ(tagged->name, c.chosen);
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(dynamic_cast<NullInjector*>(injector.get()), nullptr);
            EXPECT_EQ(problem.rfind(kLead, 0), 0u) << problem;
            // The reasons, one a line, in the order the backends were tried.
            std::string reasons;
            for (const std::string& t : c.tried)
                reasons += "\n" + (t == "xtest" ? kXTestFailure : kUinputFailure);
            EXPECT_EQ(problem.substr(problem.size() - reasons.size()), reasons) << problem;
            injector->mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0); // does nothing, throws nothing
        }
    }
}

TEST(ChooseMouseInjector, MessageSaysWhatToDo)
{
    const std::string text = injectionUnavailableText({});
    EXPECT_EQ(text.rfind(kLead, 0), 0u);
    EXPECT_NE(text.find("/dev/uinput"), std::string::npos);
    EXPECT_NE(text.find("70-nalvero-uinput.rules"), std::string::npos);
    EXPECT_EQ(text.find("Szczegóły"), std::string::npos) << "no reasons, no details";
}

} // namespace
