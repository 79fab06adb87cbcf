#pragma once
// "Nothing else followed", without waiting a fixed time: a marker posted to
// the event loop comes through only after everything queued before it, and
// every turn also serves the descriptors that are readable (a port's bytes, a
// hang-up, an inotify event). A fault that answers an event with a second
// action, at once or queued a few steps behind, has shown itself once the
// markers are through.
#include <QCoreApplication>
#include <QTest>

// Posts a marker and runs the event loop until it has come through, `turns`
// times over, each marker posted once the one before it came through. False
// when one never came (a hung event loop).
inline bool passMarkers(int turns = 20)
{
    for (int i = 0; i < turns; ++i) {
        bool passed = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&passed] { passed = true; }, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&passed] { return passed; }, 10000))
            return false;
    }
    return true;
}
