#include "driver/ReportStream.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

#include "device/Link.h"
#include "platform/input/MouseEvent.h"

namespace {
thread_local bool streamThread = false;
} // namespace

bool onStreamThread()
{
    return streamThread;
}

// ---- Notices ------------------------------------------------------------------

void NoticeQueue::frame(const HeadLabels& labels, const SensorReadings& readings)
{
    event_.emplace_back(Frame{labels, readings});
}

void NoticeQueue::step(std::function<void()> show)
{
    event_.emplace_back(std::move(show));
    eventUrgent_ = true;
}

void NoticeQueue::publish()
{
    if (event_.empty())
        return;
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (published_.empty())
            published_.swap(event_);
        else {
            published_.insert(published_.end(), std::make_move_iterator(event_.begin()),
                              std::make_move_iterator(event_.end()));
            event_.clear();
        }
        if (eventUrgent_ && !wokenNow_) {
            wokenNow_ = true;
            showingDue_ = true;
            wake = true;
        } else if (!showingDue_) {
            showingDue_ = true;
            wake = true;
        }
    }
    eventUrgent_ = false;
    // Woken outside the lock: the owning thread may be waiting for it.
    if (wake && wakeup_ != nullptr)
        wakeup_->wake();
}

void NoticeQueue::show(SessionView& view)
{
    // A notice that comes to show them again, from within one shown now,
    // leaves them to the showing under way, which keeps their order.
    if (showingNow_) {
        moreToShow_ = true;
        return;
    }
    showingNow_ = true;
    // showing_ goes back and forth with the published ones and keeps its
    // room: a stream that runs makes no allocation for its notices.
    std::vector<Notice>& showing = showing_;
    do {
        moreToShow_ = false;
        {
            const std::lock_guard lock(mutex_);
            showing.swap(published_);
            wokenNow_ = false;
            // While frames keep coming, the next showing is the interval's;
            // the first one after a quiet interval wakes at once again.
            showingDue_ = !showing.empty();
        }
        if (!showing.empty() && wakeup_ != nullptr)
            wakeup_->wakeAfterInterval();
        for (Notice& notice : showing) {
            if (const Frame* f = std::get_if<Frame>(&notice))
                view.showHeadPosition(f->labels, f->readings);
            else
                std::get<std::function<void()>>(notice)();
        }
        showing.clear();
    } while (moreToShow_);
    showingNow_ = false;
}

// ---- Settings -------------------------------------------------------------------

void SettingsHandOver::publish(const PointerSettings& settings, bool resetPointer)
{
    if (resetPointer)
        ++resets_;
    copies_[back_] = {settings, resets_};
    back_ = static_cast<uint8_t>(middle_.exchange(static_cast<uint8_t>(back_ | Fresh), std::memory_order_acq_rel) & 3);
}

bool SettingsHandOver::take(PointerSettings& settings)
{
    if ((middle_.load(std::memory_order_acquire) & Fresh) == 0)
        return false;
    front_ = static_cast<uint8_t>(middle_.exchange(front_, std::memory_order_acq_rel) & 3);
    const Copy& latest = copies_[front_];
    settings = latest.settings;
    const bool reset = latest.resets != resetsSeen_;
    resetsSeen_ = latest.resets;
    return reset;
}

// ---- The thread -------------------------------------------------------------------

StreamThread::StreamThread() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (stopFd_ < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
}

StreamThread::~StreamThread()
{
    if (running())
        stop();
    ::close(stopFd_);
}

void StreamThread::start(Run run)
{
    run_ = std::move(run);
    end_ = StreamEnd::Asked;
    thread_ = std::thread([this] {
        streamThread = true;
        end_ = loop();
        if (end_ != StreamEnd::Asked)
            run_.endedByItself(end_);
    });
}

StreamEnd StreamThread::stop()
{
    if (!running())
        return end_;
    const uint64_t one = 1;
    // An eventfd's counter takes a write unless it is at its maximum.
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    uint64_t count = 0;
    while (::read(stopFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    return end_;
}

StreamEnd StreamThread::loop()
{
    std::array<uint8_t, ReadBufferSize> buffer{};
    for (;;) {
        int count = run_.waiting();
        if (count == 0) {
            StreamEnd end = StreamEnd::Asked;
            count = wait(buffer.data(), static_cast<int>(buffer.size()), end);
            if (count <= 0)
                return end;
            run_.arrived(buffer.data(), count);
        }
        // 100 bytes read means 100 or more waiting, and those are not read:
        // the owning thread discards them as one event.
        if (count >= ReadBufferSize)
            return StreamEnd::Overflow;
        if (!run_.event(count))
            return StreamEnd::LeftForOwner;
    }
}

int StreamThread::wait(uint8_t* buffer, int size, StreamEnd& end)
{
    for (;;) {
        std::array<pollfd, 3> fds{};
        fds[0] = {stopFd_, POLLIN, 0};
        fds[1] = {run_.line, POLLIN, 0};
        nfds_t n = 2;
        const MouseInjector::Wait injector = run_.injector->waitFor();
        if (injector.fd >= 0)
            fds[n++] = {injector.fd, static_cast<short>(POLLIN | (injector.writable ? POLLOUT : 0)), 0};
        if (::poll(fds.data(), n, -1) < 0) {
            if (errno == EINTR)
                continue;
            end = StreamEnd::LineTrouble;
            return 0;
        }
        if (fds[0].revents != 0) {
            end = StreamEnd::Asked;
            return 0;
        }
        if (n == 3 && fds[2].revents != 0)
            run_.injector->ready();
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t got = ::read(run_.line, buffer, static_cast<size_t>(size));
            if (got > 0)
                return static_cast<int>(got);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // An end of file or an error: the line's own reading finds it
            // again and raises it, as it raises every line failure.
            end = StreamEnd::LineTrouble;
            return 0;
        }
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            end = StreamEnd::LineTrouble;
            return 0;
        }
    }
}
