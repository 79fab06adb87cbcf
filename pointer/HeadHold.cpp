#include "pointer/HeadHold.h"

#include <algorithm>

namespace {

// A mean of non-negative display units, rounded half up.
int32_t roundedMean(int64_t sum, int64_t count)
{
    return static_cast<int32_t>((sum * 2 + count) / (count * 2));
}

} // namespace

void HeadHold::startHold(int32_t x, int32_t y)
{
    inHold_ = true;
    held_ = 0;
    minX_ = maxX_ = x;
    minY_ = maxY_ = y;
    sumX_ = x;
    sumY_ = y;
    count_ = 1;
}

void HeadHold::position(int32_t x, int32_t y)
{
    if (outcome_ != Outcome::Waiting)
        return;
    sinceTick_ = true;
    if (!inHold_) {
        startHold(x, y);
        return;
    }
    const int32_t lowX = std::min(minX_, x), highX = std::max(maxX_, x);
    const int32_t lowY = std::min(minY_, y), highY = std::max(maxY_, y);
    if (highX - lowX > rule_.band || highY - lowY > rule_.band) {
        startHold(x, y); // the head moved on: a new hold begins here
        return;
    }
    minX_ = lowX;
    maxX_ = highX;
    minY_ = lowY;
    maxY_ = highY;
    sumX_ += x;
    sumY_ += y;
    ++count_;
}

HeadHold::Outcome HeadHold::tick()
{
    if (outcome_ != Outcome::Waiting)
        return outcome_;
    ++ticks_;
    if (!sinceTick_) {
        // No estimate for a whole tick (the stream paused): no head is known
        // to be holding, and the next estimate begins a hold afresh.
        inHold_ = false;
        held_ = 0;
    } else if (inHold_) {
        ++held_;
    }
    sinceTick_ = false;
    if (inHold_ && held_ >= rule_.holdTicks) {
        heldX_ = roundedMean(sumX_, count_);
        heldY_ = roundedMean(sumY_, count_);
        outcome_ = Outcome::Held;
    } else if (ticks_ >= rule_.giveUpTicks) {
        outcome_ = Outcome::GaveUp;
    }
    return outcome_;
}
