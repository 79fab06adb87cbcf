/*
 * Checks eye records at three levels: eyeEventFor as a plain mapping to button events,
 * handleEyeRecord with an injector that keeps the calls, and releaseEyeButtons when the link
 * stops. A test runs its records in order against one held state and one injector, so each record
 * acts on what the earlier ones left. The held state decides what a stop releases; it doesn't
 * filter records, so a release is injected even when the button is already up.
 */
#include <gtest/gtest.h>

#include <algorithm>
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

// The eye table as the device's records meet it: tag, value, the button
// events in order, the indicators afterwards (empty: left as it is).
struct EyeRow {
    uint8_t tag;
    uint8_t value;
    std::vector<uint32_t> events;
    IndicatorChange indicators;
};

// The next two tests share these rows: one expects each row's action, the other expects no action
// for the values not listed. A new row therefore moves its value from the second test to the
// first.
const std::vector<EyeRow> EyeRows{
    {eye::RightEye, 0xFF, {MOUSEEVENTF_RIGHTDOWN}, {.leftEye = std::nullopt, .rightEye = true}},
    {eye::RightEye, 0x00, {MOUSEEVENTF_RIGHTUP}, {.leftEye = std::nullopt, .rightEye = false}},
    {eye::LeftEye, 0xFF, {MOUSEEVENTF_LEFTDOWN}, {.leftEye = true, .rightEye = std::nullopt}},
    {eye::LeftEye, 0x00, {MOUSEEVENTF_LEFTUP}, {.leftEye = false, .rightEye = std::nullopt}},
    // The double click leaves the left indicator checked.
    {eye::DoubleClick,
     0xFF,
     {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
     {.leftEye = true, .rightEye = std::nullopt}},
};

TEST(EyeTable, EachRowActsAsWritten)
{
    for (const EyeRow& row : EyeRows)
        EXPECT_EQ(eyeEventFor(row.tag, row.value), (EyeAction{row.events, row.indicators}))
            << "tag " << int(row.tag) << " value " << int(row.value);
}

// Every other value of an eye tag, (DoubleClick, 0x00) among them, does nothing.
TEST(EyeTable, EveryValueOutsideTheRowsDoesNothing)
{
    int quiet = 0;
    for (uint8_t tag : {eye::RightEye, eye::LeftEye, eye::DoubleClick}) {
        // Counts in int because a uint8_t can't exceed 255: it would wrap to 0 and the loop would
        // not end.
        for (int v = 0; v <= 255; ++v) {
            const auto value = static_cast<uint8_t>(v);
            if (std::ranges::any_of(EyeRows, [&](const EyeRow& r) { return r.tag == tag && r.value == value; }))
                continue;
            ++quiet;
            EXPECT_EQ(eyeEventFor(tag, value), EyeAction{}) << "tag " << int(tag) << " value " << v;
        }
    }
    // With five rows this is 768 - 5 = 763. A duplicate row, or one whose tag is missing from the
    // loop, would raise the row count without skipping another value, and the two sides would no
    // longer match.
    EXPECT_EQ(quiet, 3 * 256 - static_cast<int>(EyeRows.size()));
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
    // Four calls come from the double click and the fifth from the release, which is sent although
    // the button is already up.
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
    // Held is one flag per button, left first, not a count of presses.
    EXPECT_EQ(eyes.held, (EyeButtons{false, false})) << "one release lifts a button";
}

TEST(EyeRecords, OtherValuesDoNothing)
{
    Eyes eyes;
    eyes.record(eye::RightEye, 0xFF);
    for (auto [tag, value] :
         {std::pair<uint8_t, uint8_t>{eye::RightEye, 0x7F}, {eye::LeftEye, 0x01}, {eye::DoubleClick, 0x00}})
        EXPECT_EQ(eyes.record(tag, value), IndicatorChange{});
    // Only the opening right press was injected: 0x7F is neither a press nor a release, so the
    // right button also stays held.
    EXPECT_EQ(eyes.injector.calls, (std::vector<Call>{RightDown}));
    EXPECT_EQ(eyes.held, (EyeButtons{false, true}));
}

// ---- Buttons held at link stop -------------------------------------------

struct StopCase {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> records;
    // Only the calls made by the stop itself, left before right even when the right was pressed
    // first.
    std::vector<Call> released;
    IndicatorChange indicators;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(LinkStop, ReleasesWhatTheEyesHold)
{
    const StopCase& c = GetParam();
    Eyes eyes;
    for (auto [tag, value] : c.records)
        eyes.record(tag, value);
    // Marks where the records' own calls end, so that what follows in the list is the stop's work
    // alone.
    const size_t before = eyes.injector.calls.size();
    EXPECT_EQ(releaseEyeButtons(eyes.held, eyes.injector), c.indicators);
    const std::vector<Call> calls = eyes.injector.calls.all();
    EXPECT_EQ(std::vector<Call>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), c.released);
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
        StopCase{"press_after_double_click",
                 {{eye::DoubleClick, 0xFF}, {eye::LeftEye, 0xFF}},
                 {LeftUp},
                 {false, std::nullopt}},
        StopCase{"double_click_while_held", {{eye::LeftEye, 0xFF}, {eye::DoubleClick, 0xFF}}, {}, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(LinkStop, HeldFollowsWhatReachedTheSystemWhenInjectionFails)
{
    Eyes eyes;
    // Calls are counted from 0 here: 0 is the down, 1 the up after it.
    eyes.injector.failAt = 1; // the first up of a double click fails
    EXPECT_THROW(eyes.record(eye::DoubleClick, 0xFF), std::runtime_error);
    // The down got through and the up did not, so the left button counts as held: the state
    // follows each event, not the record as a whole.
    EXPECT_EQ(eyes.held, (EyeButtons{true, false}));
    eyes.injector.failAt = -1;
    EXPECT_EQ(releaseEyeButtons(eyes.held, eyes.injector), (IndicatorChange{false, std::nullopt}));
    // The failed up is not in the list; the up seen here is the one from the stop.
    EXPECT_EQ(eyes.injector.calls, (std::vector<Call>{LeftDown, LeftUp}));
}

} // namespace
