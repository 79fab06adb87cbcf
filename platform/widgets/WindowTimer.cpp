/*
 * Keeps a steady interval on single Qt wakes: each one is judged by timerWake against the due
 * time, then the timer is armed again for what remains.
 */
#include "platform/widgets/WindowTimer.h"

#include <QTimerEvent>

#include <climits>

TimerWake timerWake(std::chrono::nanoseconds due, std::chrono::nanoseconds now, std::chrono::milliseconds interval)
{
    if (now < due)
        return {false, due, due - now};
    // Counting from due keeps small delays from adding up: due 100, interval 50, woken at 110
    // gives next 150; woken at 160 it gives 210.
    std::chrono::nanoseconds next = due + interval;
    if (next <= now)
        next = now + interval;
    return {true, next, next - now};
}

std::chrono::nanoseconds TTimer::monotonicNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

TTimer::TTimer(QObject* parent) : QObject(parent) {}

void TTimer::start()
{
    due_ = clock_() + interval_;
    arm(interval_);
}

void TTimer::stop()
{
    timer_.stop();
}

void TTimer::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != timer_.timerId() || !timer_.isActive())
        return;
    const TimerWake wake = timerWake(due_, clock_(), interval_);
    due_ = wake.nextDue;
    // Armed before the signal, so a slot's own stop or start is not undone.
    arm(wake.wait);
    if (wake.fire)
        emit timeout();
}

void TTimer::arm(std::chrono::nanoseconds wait)
{
    // Whole milliseconds, rounded up: never a wake before the time.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    timer_.start(static_cast<int>(std::min<long long>(ms, INT_MAX)), Qt::PreciseTimer, this);
}
