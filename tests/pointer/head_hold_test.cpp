// Waiting for the head to hold still, tick by tick, as the wait's timer
// drives it: each case gives the estimates that arrive before each tick.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "pointer/HeadHold.h"

namespace {

using Estimates = std::vector<std::pair<int32_t, int32_t>>;
using Outcome = HeadHold::Outcome;

// Estimates are a function of the tick, so a case can run to tick 150 without listing them. Cases
// that give up expect x and y as 0, because run() reads the held position only after a hold.
struct Case {
    const char* name;
    std::function<Estimates(int tick)> beforeTick; // tick counts from 1
    Outcome outcome;
    int atTick; // the tick that ended the wait
    int32_t x, y;
};

struct Result {
    Outcome outcome;
    int atTick;
    int32_t x, y;
    bool operator==(const Result&) const = default;
};

void PrintTo(const Result& r, std::ostream* os)
{
    *os << "{outcome " << static_cast<int>(r.outcome) << " at tick " << r.atTick << ", " << r.x << ", " << r.y << "}";
}

// Gives each tick its estimates first, then ticks once, and returns at the first outcome other
// than Waiting.
Result run(const Case& c)
{
    HeadHold hold;
    // The limit is far above the default rule's 150 ticks; it turns a wait that never ends into a
    // failed case instead of a hung test.
    for (int tick = 1; tick <= 1000; ++tick) {
        for (const auto& [x, y] : c.beforeTick(tick))
            hold.position(x, y);
        const Outcome outcome = hold.tick();
        if (outcome != Outcome::Waiting)
            return {outcome, tick, outcome == Outcome::Held ? hold.heldX() : 0,
                    outcome == Outcome::Held ? hold.heldY() : 0};
    }
    return {Outcome::Waiting, 0, 0, 0};
}

// A hold needs ten ticks in a row inside the band. Turning to the corner reaches 0 at tick 6, so
// ticks 6 to 15 hold. The empty tick 6 restarts the count, so ticks 7 to 16 do. The drift covers
// 900 units in ten ticks, more than the 800 allowed. Settling at tick 141 completes the hold at
// tick 150, where holding wins over giving up.
TEST(HeadHold, HoldsWithinTheBandForTenTicksOrGivesUpAtTheHundredAndFiftieth)
{
    const HoldRule rule;
    // The expected ticks below are worked out from these defaults, so the test stops here if they
    // change.
    ASSERT_EQ(rule.band, 800);
    ASSERT_EQ(rule.holdTicks, 10);
    ASSERT_EQ(rule.giveUpTicks, 150);
    // clang-format off
    const std::vector<Case> cases = {
        {"a still head", [](int) { return Estimates{{1000, 2000}}; }, Outcome::Held, 10, 1000, 2000},
        {"several estimates a tick, all alike", [](int) { return Estimates{{5, 6}, {5, 6}, {5, 6}}; },
         Outcome::Held, 10, 5, 6},
        {"jitter as wide as the band, the mean taken",
         [](int t) { return Estimates{{t % 2 ? 1000 : 1800, 60000}}; }, Outcome::Held, 10, 1400, 60000},
        {"jitter one unit wider than the band on X",
         [](int t) { return Estimates{{t % 2 ? 1000 : 1801, 60000}}; }, Outcome::GaveUp, 150, 0, 0},
        {"jitter one unit wider than the band on Y",
         [](int t) { return Estimates{{60000, t % 2 ? 1000 : 1801}}; }, Outcome::GaveUp, 150, 0, 0},
        {"turning to the corner, then holding there",
         [](int t) { return Estimates{{t <= 5 ? 48000 - 8000 * t : 0, t <= 5 ? 48000 - 8000 * t : 0}}; },
         Outcome::Held, 15, 0, 0},
        {"a slow drift, 100 units a tick, never holds", [](int t) { return Estimates{{100 * t, 30000}}; },
         Outcome::GaveUp, 150, 0, 0},
        {"a tick without an estimate begins the hold afresh",
         [](int t) { return t == 6 ? Estimates{} : Estimates{{300, 400}}; }, Outcome::Held, 16, 300, 400},
        {"no estimate at all", [](int) { return Estimates{}; }, Outcome::GaveUp, 150, 0, 0},
        {"held just before giving up", [](int t) { return Estimates{{t <= 140 ? 500 * t : 0, 7}}; },
         Outcome::Held, 150, 0, 7},
        {"a mean of one half rounds up", [](int t) { return Estimates{{t, 2}, {t + 1, 3}}; }, Outcome::Held, 10,
         // the hold's twenty estimates: X 1..10 and 2..11, mean 6; Y 2 and 3, mean 2.5
         6, 3},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c), (Result{c.outcome, c.atTick, c.x, c.y}));
    }
}

TEST(HeadHold, AnEndedWaitStaysEnded)
{
    HeadHold hold(HoldRule{800, 2, 5});
    hold.position(100, 100);
    EXPECT_EQ(hold.tick(), Outcome::Waiting);
    EXPECT_EQ(hold.ticksHeld(), 1);
    hold.position(100, 100);
    EXPECT_EQ(hold.tick(), Outcome::Held);
    // Far outside the band, but the wait has already ended, so the outcome and the held position
    // stay.
    hold.position(9000, 9000);
    EXPECT_EQ(hold.tick(), Outcome::Held);
    EXPECT_EQ(hold.heldX(), 100);

    // Three ticks without an estimate use up this wait; the estimate and the ticks that follow
    // don't reopen it.
    HeadHold never(HoldRule{800, 2, 3});
    for (int i = 0; i < 3; ++i)
        never.tick();
    EXPECT_EQ(never.ticksLeft(), 0);
    never.position(1, 1);
    never.tick();
    EXPECT_EQ(never.tick(), Outcome::GaveUp);
}

} // namespace
