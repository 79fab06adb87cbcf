#pragma once
// The session's parts as Qt Core gives them.
#include "driver/DriverPort.h"

#include <QObject>
#include <QTimer>

class QSocketNotifier;

// A step posted here runs from the event loop once the current event is over,
// and not at all once `context` is gone.
class QtAfterEvent : public AfterEvent {
public:
    explicit QtAfterEvent(QObject* context) : context_(context) {}
    void post(std::function<void()> step) override;

private:
    QObject* context_;
};

// Wakes the thread this is made on through an eventfd, which carries no data
// between the threads: what the notices hold is handed over under their own
// lock, where a thread checker sees it.
class QtNoticeWakeup : public QObject, public NoticeWakeup {
public:
    // How often frames are shown at most: 20 times a second while the
    // window is on the screen, once a second while it is not.
    static constexpr int shownIntervalMs = 50;
    static constexpr int hiddenIntervalMs = 1000;

    explicit QtNoticeWakeup(QObject* parent = nullptr);
    ~QtNoticeWakeup() override;
    void wake() override;
    void wakeAfterInterval() override;
    // At once: an interval under way starts again with it.
    void setInterval(int ms) { interval_.setInterval(ms); }

private:
    void woken();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer interval_;
};
