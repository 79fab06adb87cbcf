#pragma once
// Runs a handler that Qt's event loop called into: no exception may cross the
// event loop (Qt would end the program). The handlers report their own
// failures; this only keeps a slip from ending the program, and logs it.
#include <QtGlobal>

#include <exception>

template <typename Call>
void guarded(const char* component, const char* event, Call&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        qWarning("%s: %s handler failed: %s", component, event, e.what());
    } catch (...) {
        qWarning("%s: %s handler failed", component, event);
    }
}
