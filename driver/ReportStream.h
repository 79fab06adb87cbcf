#pragma once
// The report stream on a thread of its own. While the link streams, that
// thread owns the line, the link and pointer state and the injector: it waits
// for bytes, runs each received-bytes event through the session, injects, and
// leaves what the window shows as notices. The thread that owns the session's
// parts (the user interface's) stops it before it touches any of that state
// and starts it again after, so a command still comes between two events.
//
// Who owns what, at any time:
//   stream's thread  while it runs: LinkState, PointerState, the held eye
//                    buttons, the run state, the injector, the line's
//                    descriptor, the bytes it read, its notices until an
//                    event's end
//   owning thread    everything else always, and all of the above while the
//                    stream's thread is not running; the hand-over is the
//                    thread's start and its join
//   shared           the published notices and the published pointer
//                    settings, each under its own mutex
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "driver/DriverPort.h"
#include "driver/SessionView.h"
#include "pointer/PointerControl.h"

class MouseInjector;

// Whether the calling thread is a report stream's.
bool onStreamThread();

// What the stream's thread leaves for the window, shown by the owning thread
// in the order it was left.
class NoticeQueue {
public:
    explicit NoticeQueue(NoticeWakeup* wakeup) : wakeup_(wakeup) {}

    // The stream's thread: kept until the event's end.
    void frame(const HeadLabels& labels, const SensorReadings& readings);
    void step(std::function<void()> show);
    // The stream's thread, at an event's end: what the event left becomes
    // the owning thread's to show, and so the event's effects (its
    // injections among them) all come before it is shown. The owning thread
    // is woken at once for anything but frames, and for frames at most once
    // a notice interval.
    void publish();

    // The owning thread: shows all that was published, in order.
    void show(SessionView& view);

private:
    struct Frame {
        HeadLabels labels;
        SensorReadings readings;
    };
    using Notice = std::variant<Frame, std::function<void()>>;

    NoticeWakeup* wakeup_;
    // The stream's thread's.
    std::vector<Notice> event_;
    bool eventUrgent_ = false;
    // Under mutex_.
    std::mutex mutex_;
    std::vector<Notice> published_;
    bool showingDue_ = false; // woken, or the interval runs
    bool wokenNow_ = false;   // woken at once
    // The owning thread's.
    std::vector<Notice> showing_;
    bool showingNow_ = false;
    bool moreToShow_ = false;
};

// The pointer settings as the owning thread last set them, for the stream's
// thread: three copies that change hands by atomic exchange, so neither
// thread ever waits for the other, and a frame copies them only when they
// changed.
class SettingsHandOver {
public:
    // The owning thread.
    void publish(const PointerSettings& settings, bool resetPointer);
    // The stream's thread, or the owning thread once it has joined it: the
    // latest settings into `settings` when they changed; true when the
    // pointer is to start again from the middle.
    bool take(PointerSettings& settings);

private:
    struct Copy {
        PointerSettings settings;
        uint32_t resets = 0; // resets asked so far
    };
    static constexpr uint8_t Fresh = 4; // the middle copy is newer than the taker's

    std::array<Copy, 3> copies_;
    std::atomic<uint8_t> middle_{1};
    // The publisher's.
    uint8_t back_ = 0;
    uint32_t resets_ = 0;
    // The taker's.
    uint8_t front_ = 2;
    uint32_t resetsSeen_ = 0;
};

// How the stream's thread came to an end.
enum class StreamEnd {
    Asked,        // the owning thread stopped it
    Overflow,     // 100 bytes or more waited: the event is the owning thread's
    LineTrouble,  // the line hung up or failed: the port's own reading raises it
    LeftForOwner, // an event left the stream to the owning thread (a stop, a restart)
};

// The stream's thread itself: a loop that waits in poll() on the line, a
// stop descriptor and the injector's connection, reads up to 100 bytes and
// runs them as one event.
class StreamThread {
public:
    struct Run {
        int line = -1;                                    // the lent line's descriptor
        MouseInjector* injector = nullptr;                // waited on when it asks to be
        std::function<int()> waiting;                     // bytes already read and not yet handled
        std::function<void(const uint8_t*, int)> arrived; // bytes just read
        std::function<bool(int count)> event;             // one event; false: the stream leaves its thread
        std::function<void(StreamEnd)> endedByItself;     // on the stream's thread, at its end
    };

    StreamThread();
    ~StreamThread();
    StreamThread(const StreamThread&) = delete;
    StreamThread& operator=(const StreamThread&) = delete;

    // The owning thread.
    void start(Run run);
    bool running() const { return thread_.joinable(); }
    // Asks it to stop after the event it runs, joins it; how it ended.
    StreamEnd stop();

private:
    StreamEnd loop();
    int wait(uint8_t* buffer, int size, StreamEnd& end);

    Run run_;
    std::thread thread_;
    int stopFd_ = -1;
    StreamEnd end_ = StreamEnd::Asked; // written by the thread, read after the join
};
