#pragma once
// The window timer: once started it fires every interval, and never before the
// interval has passed since it was started or last fired. Qt's default coarse
// timer may fire up to 5 % early; this one runs on Qt's precise timer, which
// never does, and should it still be woken early it waits for the rest.
#include <QBasicTimer>
#include <QObject>

#include <chrono>
#include <functional>

// What a timer woken at `now` does, its next firing due at `due`.
struct TimerWake {
    bool fire = false;
    std::chrono::nanoseconds nextDue{0};
    std::chrono::nanoseconds wait{0}; // until the next wake
    bool operator==(const TimerWake&) const = default;
};
// Fires when `due` has come; a firing that comes late by more than an interval
// fires once, and the count goes on from now.
TimerWake timerWake(std::chrono::nanoseconds due, std::chrono::nanoseconds now, std::chrono::milliseconds interval);

// Named as the Windows timer component the design's Timer1 is; its members
// are Qt's (interval, start, stop, isActive, timeout).
class TTimer : public QObject {
    Q_OBJECT

public:
    // Monotonic time. The timer reads it through this, so tests give their own.
    using Clock = std::function<std::chrono::nanoseconds()>;
    static std::chrono::nanoseconds monotonicNow();

    explicit TTimer(QObject* parent = nullptr);

    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setInterval(int ms) { interval_ = std::chrono::milliseconds(ms); }
    int interval() const { return static_cast<int>(interval_.count()); }

    // The count begins now; a running timer begins again.
    void start();
    void stop();
    bool isActive() const { return timer_.isActive(); }
    // The Qt timer that wakes it (QTimerEvent::timerId).
    int timerId() const { return timer_.timerId(); }

signals:
    void timeout();

protected:
    void timerEvent(QTimerEvent* e) override;

private:
    void arm(std::chrono::nanoseconds wait);

    Clock clock_ = monotonicNow;
    QBasicTimer timer_;
    std::chrono::milliseconds interval_{0};
    std::chrono::nanoseconds due_{0};
};
