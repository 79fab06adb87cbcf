#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "pointer/EyeButtons.h"
#include "tests/support/RecordingInjector.h"

namespace {

using Call = RecordingInjector::Call;

constexpr Call LeftDown{MOUSEEVENTF_LEFTDOWN, 0, 0};
constexpr Call LeftUp{MOUSEEVENTF_LEFTUP, 0, 0};
constexpr Call RightDown{MOUSEEVENTF_RIGHTDOWN, 0, 0};
constexpr Call RightUp{MOUSEEVENTF_RIGHTUP, 0, 0};

// Every tag and value: only the table's rows act.
TEST(EyeTable, EveryValueOfEveryEyeTag)
{
    for (uint8_t tag : {eye::RightEye, eye::LeftEye, eye::DoubleClick}) {
        for (int v = 0; v <= 255; ++v) {
            const auto value = static_cast<uint8_t>(v);
            const EyeAction action = eyeEventFor(tag, value);
            EyeAction expected;
            if (tag == eye::RightEye && value == 0xFF)
                expected = {{MOUSEEVENTF_RIGHTDOWN}, {std::nullopt, true}};
            else if (tag == eye::RightEye && value == 0x00)
                expected = {{MOUSEEVENTF_RIGHTUP}, {std::nullopt, false}};
            else if (tag == eye::LeftEye && value == 0xFF)
                expected = {{MOUSEEVENTF_LEFTDOWN}, {true, std::nullopt}};
            else if (tag == eye::LeftEye && value == 0x00)
                expected = {{MOUSEEVENTF_LEFTUP}, {false, std::nullopt}};
            else if (tag == eye::DoubleClick && value == 0xFF)
                expected = {{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
                            {true, std::nullopt}};
            EXPECT_EQ(action, expected) << "tag " << int(tag) << " value " << v;
        }
    }
}

struct Eyes {
    RecordingInjector injector;
    EyeButtons held;
    IndicatorChange record(uint8_t tag, uint8_t value) { return handleEyeRecord(tag, value, held, injector); }
};

TEST(EyeRecords, DoubleClickLeavesIndicatorUntilLeftRelease)
{
    Eyes eyes;
    EXPECT_EQ(eyes.record(eye::DoubleClick, 0xFF), (IndicatorChange{true, std::nullopt}));
    EXPECT_EQ(eyes.record(eye::LeftEye, 0x00), (IndicatorChange{false, std::nullopt}));
    EXPECT_EQ(eyes.injector.calls, (std::vector<Call>{LeftDown, LeftUp, LeftDown, LeftUp, LeftUp}));
}

TEST(EyeRecords, ReleaseWithoutPressStillInjects)
{
    Eyes eyes;
    EXPECT_EQ(eyes.record(eye::LeftEye, 0x00), (IndicatorChange{false, std::nullopt}));
    EXPECT_EQ(eyes.record(eye::RightEye, 0x00), (IndicatorChange{std::nullopt, false}));
    EXPECT_EQ(eyes.injector.calls, (std::vector<Call>{LeftUp, RightUp}));
}

TEST(EyeRecords, RepeatedPressesAreEachInjected)
{
    Eyes eyes;
    eyes.record(eye::LeftEye, 0xFF);
    eyes.record(eye::LeftEye, 0xFF);
    eyes.record(eye::LeftEye, 0x00);
    EXPECT_EQ(eyes.injector.calls, (std::vector<Call>{LeftDown, LeftDown, LeftUp}));
    EXPECT_EQ(eyes.held, (EyeButtons{false, false})) << "one release lifts a button";
}

TEST(EyeRecords, OtherValuesDoNothing)
{
    Eyes eyes;
    eyes.record(eye::RightEye, 0xFF);
    for (auto [tag, value] : {std::pair<uint8_t, uint8_t>{eye::RightEye, 0x7F}, {eye::LeftEye, 0x01},
                              {eye::DoubleClick, 0x00}})
        EXPECT_EQ(eyes.record(tag, value), IndicatorChange{});
    EXPECT_EQ(eyes.injector.calls, (std::vector<Call>{RightDown}));
    EXPECT_EQ(eyes.held, (EyeButtons{false, true}));
}

// ---- Buttons held at link stop -------------------------------------------

struct StopCase {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> records;
    std::vector<Call> released;
    IndicatorChange indicators;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class LinkStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(LinkStop, ReleasesWhatTheEyesHold)
{
    const StopCase& c = GetParam();
    Eyes eyes;
    for (auto [tag, value] : c.records)
        eyes.record(tag, value);
    const size_t before = eyes.injector.calls.size();
    EXPECT_EQ(releaseEyeButtons(eyes.held, eyes.injector), c.indicators);
    EXPECT_EQ(std::vector<Call>(eyes.injector.calls.begin() + static_cast<std::ptrdiff_t>(before),
                                eyes.injector.calls.end()),
              c.released);
    EXPECT_EQ(eyes.held, EyeButtons{});
    // A second stop has nothing left to release.
    EXPECT_EQ(releaseEyeButtons(eyes.held, eyes.injector), IndicatorChange{});
    EXPECT_EQ(eyes.injector.calls.size(), before + c.released.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkStop,
    ::testing::Values(
        StopCase{"nothing_pressed", {}, {}, {}},
        StopCase{"left_held", {{eye::LeftEye, 0xFF}}, {LeftUp}, {false, std::nullopt}},
        StopCase{"right_held", {{eye::RightEye, 0xFF}}, {RightUp}, {std::nullopt, false}},
        StopCase{"both_held", {{eye::RightEye, 0xFF}, {eye::LeftEye, 0xFF}}, {LeftUp, RightUp}, {false, false}},
        StopCase{"pressed_twice", {{eye::LeftEye, 0xFF}, {eye::LeftEye, 0xFF}}, {LeftUp}, {false, std::nullopt}},
        StopCase{"released_before_stop", {{eye::LeftEye, 0xFF}, {eye::LeftEye, 0x00}}, {}, {}},
        // The double click ends with the button up: nothing is held, and its
        // indicator is not a held button's.
        StopCase{"after_double_click", {{eye::DoubleClick, 0xFF}}, {}, {}},
        StopCase{"press_after_double_click", {{eye::DoubleClick, 0xFF}, {eye::LeftEye, 0xFF}}, {LeftUp},
                 {false, std::nullopt}},
        StopCase{"double_click_while_held", {{eye::LeftEye, 0xFF}, {eye::DoubleClick, 0xFF}}, {}, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(LinkStop, HeldFollowsWhatReachedTheSystemWhenInjectionFails)
{
    Eyes eyes;
    eyes.injector.failAt = 1; // the first up of a double click fails
    EXPECT_THROW(eyes.record(eye::DoubleClick, 0xFF), std::runtime_error);
    EXPECT_EQ(eyes.held, (EyeButtons{true, false}));
    eyes.injector.failAt = -1;
    EXPECT_EQ(releaseEyeButtons(eyes.held, eyes.injector), (IndicatorChange{false, std::nullopt}));
    EXPECT_EQ(eyes.injector.calls, (std::vector<Call>{LeftDown, LeftUp}));
}

} // namespace
