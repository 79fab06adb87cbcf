#pragma once
// The session's parts as Qt Core gives them.
#include "driver/DriverPort.h"

class QObject;

// A step posted here runs from the event loop once the current event is over,
// and not at all once `context` is gone.
class QtAfterEvent : public AfterEvent {
public:
    explicit QtAfterEvent(QObject* context) : context_(context) {}
    void post(std::function<void()> step) override;

private:
    QObject* context_;
};
