#pragma once
// Waiting for the head to hold still, for a capture made without hands: the
// person turns the head to the place wanted and keeps it there. The place is
// taken once every estimate has stayed within a small band for a number of
// ticks in a row; the wait gives up after a number of ticks without that.
// Time comes in as ticks, from the caller's timer.
#include <cstdint>

struct HoldRule {
    // Widest spread, on either axis, of the estimates of one hold, in display
    // units: about 1.2 % of the scale, some 23 pixels of a 1920 pixel screen.
    int32_t band = 800;
    // Ticks in a row the head must hold, each with at least one estimate.
    int holdTicks = 10;
    // Ticks after which the wait gives up.
    int giveUpTicks = 150;
};

class HeadHold {
public:
    enum class Outcome { Waiting, Held, GaveUp };

    explicit HeadHold(HoldRule rule = {}) : rule_(rule) {}

    // An estimate, in display units.
    void position(int32_t x, int32_t y);
    // One tick of the wait's timer; after Held or GaveUp the wait is over and
    // further ticks change nothing.
    Outcome tick();

    // The place held: the mean of the hold's estimates, rounded.
    int32_t heldX() const { return heldX_; }
    int32_t heldY() const { return heldY_; }
    // Whole ticks left until the wait gives up.
    int ticksLeft() const { return rule_.giveUpTicks - ticks_; }
    // Ticks of the current hold so far.
    int ticksHeld() const { return held_; }
    const HoldRule& rule() const { return rule_; }

private:
    void startHold(int32_t x, int32_t y);

    HoldRule rule_;
    Outcome outcome_ = Outcome::Waiting;
    int ticks_ = 0;
    int held_ = 0;           // ticks in a row the current hold has lasted
    bool inHold_ = false;    // a hold has begun: its first estimate came
    bool sinceTick_ = false; // an estimate came since the last tick
    int32_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
    int64_t sumX_ = 0, sumY_ = 0, count_ = 0;
    int32_t heldX_ = 0, heldY_ = 0;
};
