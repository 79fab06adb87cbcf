#include "driver/QtParts.h"

#include <QTimer>

void QtAfterEvent::post(std::function<void()> step)
{
    QTimer::singleShot(0, context_, std::move(step));
}
