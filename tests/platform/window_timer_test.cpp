// The window timer fires when its interval has passed since it was started,
// never earlier, whenever it is woken. Time comes from a clock the test holds;
// the test delivers the timer's wake-ups itself, so nothing waits.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTimerEvent>

#include <chrono>

#include "platform/widgets/WindowTimer.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(TimerWake, FiresOnlyOnceItsTimeHasCome)
{
    struct Case {
        nanoseconds due, now;
        TimerWake wake;
    };
    const Case cases[] = {
        {2000ms, 1900ms, {false, 2000ms, 100ms}}, // woken early: wait for the rest
        {2000ms, 1999'999'999ns, {false, 2000ms, 1ns}}, {2000ms, 2000ms, {true, 4000ms, 2000ms}},
        {2000ms, 2001ms, {true, 4000ms, 1999ms}}, // late: the count keeps its beat
        {2000ms, 4000ms, {true, 6000ms, 2000ms}}, // a whole interval late: once, then on from now
        {2000ms, 9000ms, {true, 11000ms, 2000ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "due " << c.due.count() << " ns, now " << c.now.count() << " ns");
        EXPECT_EQ(timerWake(c.due, c.now, 2000ms), c.wake);
    }
}

class WindowTimer : public ::testing::Test {
protected:
    nanoseconds now = 5s;
    TTimer timer;
    int fired = 0;

    void SetUp() override
    {
        timer.setClock([this] { return now; });
        timer.setInterval(2000);
        QObject::connect(&timer, &TTimer::timeout, [this] { ++fired; });
    }

    // Qt's wake-up, whenever it comes.
    void wake()
    {
        QTimerEvent e(timer.timerId());
        QCoreApplication::sendEvent(&timer, &e);
    }

    // The Qt timer behind it as the event loop holds it.
    QAbstractEventDispatcher::TimerInfo registered()
    {
        const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(&timer);
        EXPECT_EQ(timers.size(), 1);
        return timers.value(0, {0, 0, Qt::CoarseTimer});
    }
};

TEST_F(WindowTimer, RunsOnQtsPreciseTimerForTheWholeInterval)
{
    EXPECT_FALSE(timer.isActive());
    timer.start();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(registered().timerType, Qt::PreciseTimer);
    EXPECT_EQ(registered().interval, 2000);
}

TEST_F(WindowTimer, WokenEarlyItWaitsForTheRestThenFiresOnce)
{
    timer.start(); // due at 7 s
    now += 1900ms;
    wake();
    EXPECT_EQ(fired, 0) << "1900 ms after the start";
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(registered().interval, 100);
    EXPECT_EQ(registered().timerType, Qt::PreciseTimer);

    now += 99'999'999ns;
    wake();
    EXPECT_EQ(fired, 0) << "a nanosecond short of 2000 ms";
    EXPECT_EQ(registered().interval, 1) << "rounded up, never down";

    now += 1ns;
    wake();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(registered().interval, 2000) << "the next interval";
}

TEST_F(WindowTimer, StartingAgainCountsFromThenAndStopEndsIt)
{
    timer.start();
    now += 1500ms;
    timer.start(); // a new Setup
    now += 1500ms;
    wake();
    EXPECT_EQ(fired, 0) << "3000 ms after the first start, 1500 after the second";
    now += 500ms;
    wake();
    EXPECT_EQ(fired, 1);

    const int stale = timer.timerId();
    timer.stop();
    EXPECT_FALSE(timer.isActive());
    now += 1h;
    QTimerEvent e(stale);
    QCoreApplication::sendEvent(&timer, &e);
    EXPECT_EQ(fired, 1) << "a wake-up still on its way after the stop";
}

} // namespace
