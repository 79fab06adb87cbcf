/*
 * Runs posted steps from Qt's event loop, and turns an eventfd write from another thread, or the
 * end of a single-shot interval, into a call of show.
 */
#include "driver/QtParts.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

void QtAfterEvent::post(std::function<void()> step)
{
    QTimer::singleShot(0, context_, std::move(step));
}

QtNoticeWakeup::QtNoticeWakeup(QObject* parent) : QObject(parent), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (fd_ < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { woken(); });
    interval_.setSingleShot(true);
    interval_.setInterval(hiddenIntervalMs); // a window starts hidden
    connect(&interval_, &QTimer::timeout, this, [this] {
        if (show)
            show();
    });
}

QtNoticeWakeup::~QtNoticeWakeup()
{
    // Goes before the close, so that the notifier never watches a closed descriptor.
    delete notifier_;
    ::close(fd_);
}

void QtNoticeWakeup::wake()
{
    const uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void QtNoticeWakeup::wakeAfterInterval()
{
    // Restarting a running interval at each call could put the showing off without end.
    if (!interval_.isActive())
        interval_.start();
}

void QtNoticeWakeup::woken()
{
    uint64_t count = 0;
    // One read clears the whole count, so three earlier wakes give one show; a wake during show
    // brings another.
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    if (show)
        show();
}
