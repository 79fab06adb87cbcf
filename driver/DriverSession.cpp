#include "driver/DriverSession.h"

#include <algorithm>
#include <stdexcept>

#include "driver/Failures.h"
#include "platform/input/MouseEvent.h"
#include "platform/serial/EComPort.h"

namespace {
const char* const NoAnswerMessage = "Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie.";
} // namespace

// ---- The parts as the session reaches them ---------------------------------------

class DriverSession::RoutedView : public SessionView {
public:
    RoutedView(SessionView& view, NoticeQueue& notices) : view_(view), notices_(notices) {}

    void showRunState(bool running) override
    {
        route([running](SessionView& v) { v.showRunState(running); });
    }
    void showStopped() override
    {
        route([](SessionView& v) { v.showStopped(); });
    }
    void showSetupRunning() override
    {
        route([](SessionView& v) { v.showSetupRunning(); });
    }
    void showHandshakeComplete() override
    {
        route([](SessionView& v) { v.showHandshakeComplete(); });
    }
    void showVersion(const std::string& version) override
    {
        route([version](SessionView& v) { v.showVersion(version); });
    }
    void showIndicators(const IndicatorChange& change) override
    {
        route([change](SessionView& v) { v.showIndicators(change); });
    }
    void showHeadPosition(const HeadLabels& labels, const SensorReadings& readings) override
    {
        if (onStreamThread())
            notices_.frame(labels, readings);
        else
            view_.showHeadPosition(labels, readings);
    }
    void eyePressInjected() override
    {
        route([](SessionView& v) { v.eyePressInjected(); });
    }
    void showError(const std::string& message) override
    {
        route([message](SessionView& v) { v.showError(message); });
    }
    void showMessage(const std::string& message) override
    {
        route([message](SessionView& v) { v.showMessage(message); });
    }
    void bringUp() override
    {
        route([](SessionView& v) { v.bringUp(); });
    }

private:
    template <typename Show>
    void route(Show show)
    {
        if (onStreamThread())
            notices_.step([this, show] { show(view_); });
        else
            show(view_);
    }

    SessionView& view_;
    NoticeQueue& notices_;
};

class DriverSession::RoutedAfterEvent : public AfterEvent {
public:
    RoutedAfterEvent(AfterEvent& afterEvent, NoticeQueue& notices) : afterEvent_(afterEvent), notices_(notices) {}
    void post(std::function<void()> step) override
    {
        if (onStreamThread())
            notices_.step([this, step = std::move(step)]() mutable { afterEvent_.post(std::move(step)); });
        else
            afterEvent_.post(std::move(step));
    }

private:
    AfterEvent& afterEvent_;
    NoticeQueue& notices_;
};

class DriverSession::RoutedWatchdog : public Watchdog {
public:
    RoutedWatchdog(Watchdog& watchdog, NoticeQueue& notices) : watchdog_(watchdog), notices_(notices) {}
    void start() override
    {
        if (onStreamThread())
            notices_.step([this] { watchdog_.start(); });
        else
            watchdog_.start();
    }
    void stop() override
    {
        if (onStreamThread())
            notices_.step([this] { watchdog_.stop(); });
        else
            watchdog_.stop();
    }

private:
    Watchdog& watchdog_;
    NoticeQueue& notices_;
};

// The port with the bytes the stream's thread read and the session has not
// read yet in front. On the stream's thread a close is left for the owning
// thread, which makes it once the thread has stopped; nothing else that
// changes the line is made there.
class DriverSession::StreamPort : public DriverPort {
public:
    explicit StreamPort(DriverPort& port) : port_(port) {}

    // The owning thread, as the stream's thread starts and once it stopped.
    void enterStream(std::vector<uint8_t> alreadyRead)
    {
        held_ = std::move(alreadyRead);
        at_ = 0;
        closeLeft_ = false;
    }
    void leaveStream()
    {
        if (closeLeft_) {
            closeLeft_ = false;
            held_.clear();
            at_ = 0;
            ignoring(Ignored::PortGoneAnyway, [this] { port_.Close(); });
        }
    }
    bool closeLeft() const { return closeLeft_; }
    int waiting() const { return static_cast<int>(held_.size() - at_); }
    void arrived(const uint8_t* bytes, int n)
    {
        held_.assign(bytes, bytes + n);
        at_ = 0;
    }
    // Whether the port opened or closed since this was last asked.
    bool reopened()
    {
        const bool was = reopened_;
        reopened_ = false;
        return was;
    }

    void Open() override
    {
        notOnStream("Open");
        drop();
        reopened_ = true;
        port_.Open();
    }
    void Close() override
    {
        drop();
        if (onStreamThread()) {
            closeLeft_ = true;
            return;
        }
        reopened_ = true;
        port_.Close();
    }
    bool Connected() const override { return onStreamThread() ? !closeLeft_ : port_.Connected(); }
    int Read(void* buffer, int n) override
    {
        const int fromHeld = std::min(n, waiting());
        if (fromHeld > 0) {
            std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(at_), fromHeld, static_cast<uint8_t*>(buffer));
            at_ += static_cast<size_t>(fromHeld);
        }
        if (fromHeld == n || onStreamThread())
            return fromHeld;
        return fromHeld + port_.Read(static_cast<uint8_t*>(buffer) + fromHeld, n - fromHeld);
    }
    int Write(const void* buffer, int n) override
    {
        notOnStream("Write");
        return port_.Write(buffer, n);
    }
    void Discard(bool input, bool output) override
    {
        notOnStream("Discard");
        if (input)
            drop();
        port_.Discard(input, output);
    }
    std::string Port() const override { return port_.Port(); }
    void setPort(const std::string& name) override
    {
        notOnStream("setPort");
        port_.setPort(name);
    }
    std::string deviceNode() const override { return port_.deviceNode(); }
    NodeIdentity deviceIdentity() const override { return port_.deviceIdentity(); }
    std::string portMapPath() const override { return port_.portMapPath(); }
    std::string mappedDevice() const override { return port_.mappedDevice(); }

private:
    void drop()
    {
        held_.clear();
        at_ = 0;
    }
    // The stream's thread runs only the report stream's events, which read;
    // anything else there is a fault of the program, not of the line.
    static void notOnStream(const char* call)
    {
        if (onStreamThread())
            throw std::logic_error(std::string("DriverSession: ") + call + " on the stream's thread");
    }

    DriverPort& port_;
    std::vector<uint8_t> held_;
    size_t at_ = 0;
    bool closeLeft_ = false;
    bool reopened_ = false;
};

// Marks a call from the owning thread: the stream's thread is stopped for
// it, what it left shown, and it starts again once the outermost call is
// over, if the link still streams. On the stream's thread, where the session
// calls itself, it does nothing.
class DriverSession::Pause {
public:
    explicit Pause(const DriverSession& session)
        : session_(const_cast<DriverSession&>(session)), active_(!onStreamThread())
    {
        if (active_)
            session_.pauseStream();
    }
    ~Pause()
    {
        if (active_)
            session_.resumeStream();
    }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

private:
    DriverSession& session_;
    bool active_;
};

DriverSession::DriverSession(Parts parts)
    : givenView_(parts.view), notices_(parts.wakeup), streamPort_(std::make_unique<StreamPort>(parts.port)),
      routedView_(std::make_unique<RoutedView>(parts.view, notices_)),
      routedAfterEvent_(std::make_unique<RoutedAfterEvent>(parts.afterEvent, notices_)),
      routedWatchdog_(std::make_unique<RoutedWatchdog>(parts.watchdog, notices_)), port_(*streamPort_),
      injector_(parts.injector), watchdog_(*routedWatchdog_), afterEvent_(*routedAfterEvent_), watcher_(parts.watcher),
      view_(*routedView_), line_(parts.line)
{
    if (parts.line != nullptr && parts.wakeup != nullptr) {
        thread_ = std::make_unique<StreamThread>();
        // Shown as they come, without stopping the stream.
        parts.wakeup->show = [this] { showNotices(); };
    }
}

DriverSession::~DriverSession()
{
    if (thread_ && thread_->running()) {
        thread_->stop();
        injector_.watchedByCaller(false);
    }
}

// ---- The stream's thread, from the owning thread -----------------------------------

void DriverSession::pauseStream()
{
    ++pauseDepth_;
    if (thread_ && thread_->running())
        streamStopped(thread_->stop());
    showNotices();
}

void DriverSession::resumeStream()
{
    if (--pauseDepth_ == 0)
        startStreamIfDue();
}

void DriverSession::streamStopped(StreamEnd end)
{
    injector_.watchedByCaller(false);
    streamPort_->leaveStream();
    line_->takeBack();
    // A reset handed over and not yet taken by a frame is the owning thread's now.
    if (handOver_.take(streamSettings_))
        pointer_ = PointerState{};
    if (end == StreamEnd::LineTrouble)
        lineTrouble_ = true;
    // At the end nothing received is handled any more.
    if (ended_)
        return;
    showNotices();
    if (end == StreamEnd::Overflow)
        handleReceived(streamPort_->waiting());
}

bool DriverSession::streamGoesOn() const
{
    return running_ && !link_.handshakeActive && !restartRequested_ && !streamPort_->closeLeft();
}

void DriverSession::startStreamIfDue()
{
    if (!thread_ || thread_->running() || ended_)
        return;
    if (streamPort_->reopened())
        lineTrouble_ = false;
    if (lineTrouble_ || !streamGoesOn() || !port_.Connected())
        return;
    std::vector<uint8_t> alreadyRead;
    const int line = line_->lend(alreadyRead);
    if (line < 0)
        return;
    streamPort_->enterStream(std::move(alreadyRead));
    handOver_.take(streamSettings_); // what was handed over before is older than the record
    streamSettings_ = settings_.pointer;
    handedOverMode_ = settings_.pointer.mode;
    injector_.watchedByCaller(true);
    StreamThread::Run run;
    run.line = line;
    run.injector = &injector_;
    run.waiting = [this] { return streamPort_->waiting(); };
    run.arrived = [this](const uint8_t* bytes, int n) { streamPort_->arrived(bytes, n); };
    run.event = [this](int count) { return streamEvent(count); };
    run.endedByItself = [this](StreamEnd) {
        // The owning thread joins it and does what is left.
        notices_.step([this] { catchUp(); });
        notices_.publish();
    };
    thread_->start(std::move(run));
}

// On the stream's thread: one received-bytes event, as on the owning thread.
bool DriverSession::streamEvent(int count)
{
    handleReceived(count);
    notices_.publish();
    return streamGoesOn();
}

// At the end nothing the thread left is shown any more, however late the
// wake-up's turn: a press shown after the end's release would show a button
// held that is not.
void DriverSession::showNotices()
{
    if (!ended_)
        notices_.show(givenView_);
}

void DriverSession::catchUp()
{
    Pause pause(*this);
}

void DriverSession::settingsChanged()
{
    if (!thread_ || !thread_->running())
        return; // read where they are, at the next frame
    // Position mode chosen anew starts from the middle, in the same hand-over
    // as the mode itself: no frame may see the one without the other.
    const PointerMode mode = settings_.pointer.mode;
    const bool reset = mode == PointerMode::Position && handedOverMode_ != PointerMode::Position;
    handedOverMode_ = mode;
    handOver_.publish(settings_.pointer, reset);
}

void DriverSession::positionModeChosen()
{
    // While the stream's thread runs, the mode's own hand-over did it.
    if (thread_ && thread_->running())
        return;
    pointer_ = PointerState{};
}

bool DriverSession::running() const
{
    Pause pause(*this);
    return running_;
}

LinkState DriverSession::linkState() const
{
    Pause pause(*this);
    return link_;
}

PointerState DriverSession::pointerState() const
{
    Pause pause(*this);
    return pointer_;
}

void DriverSession::setPointerState(const PointerState& state)
{
    Pause pause(*this);
    pointer_ = state;
}

// ---- What the driver does ------------------------------------------------------

void DriverSession::setRunning(bool running)
{
    running_ = running;
    view_.showRunState(running);
}

void DriverSession::showNotRunning()
{
    Pause pause(*this);
    setRunning(false);
}

void DriverSession::startStop()
{
    Pause pause(*this);
    // Whoever runs the command now decides; a device that comes back later
    // is not started behind their back.
    watcher_.stop();
    startedByWatching_ = false;
    if (running_) {
        stopLink();
        return;
    }
    port_.Open();
    port_.Discard(true, true);
    setRunning(true);
    setup();
}

void DriverSession::startFromSettings()
{
    Pause pause(*this);
    port_.Open();
    setup();
}

void DriverSession::stopLink()
{
    port_.Discard(true, true);
    port_.Close();
    stop();
}

void DriverSession::stop()
{
    Pause pause(*this);
    ignoring(Ignored::PortGoneAnyway, [this] { port_.Close(); });
    restartRequested_ = false;
    setRunning(false);
    view_.showStopped();
    link_.handshakeActive = false;
    watchdog_.stop();
    link_.streamAligned = true;
    link_.handshakeStep = 0;
    releaseHeldButtons(Release::OnStop);
}

// No eye record can lift a button once the link is down, and a button held
// down locks its user out of the desktop. Left first.
void DriverSession::releaseHeldButtons(Release who)
{
    Pause pause(*this);
    const EyeAction release = releaseOnStop(heldEyeButtons_);
    for (const uint32_t event : release.events) {
        try {
            injector_.mouse_event(event, 0, 0);
            heldEyeButtons_.apply(event);
        } catch (const std::exception& e) {
            if (who == Release::OnStop) {
                // The record stays true to the system: what failed is still held.
                reportOnce(e.what());
                return;
            }
            // Ignored::NothingToTell, and one failed release must not keep the
            // other button down.
        }
    }
    heldEyeButtons_ = EyeButtons{};
    view_.showIndicators(release.indicators);
}

// A failure while the link runs: stop it once, and report it once the current
// event has been handled. Reported first, so that a failing injection, which
// the release of the buttons then meets again, adds no box of its own.
void DriverSession::linkFailed(const std::string& message)
{
    reportOnce(message);
    stop();
}

void DriverSession::reportOnce(const std::string& message)
{
    if (failureShowing_)
        return;
    failureShowing_ = true;
    afterEvent_.post([this, message] {
        view_.showError(message);
        Pause pause(*this);
        failureShowing_ = false;
    });
}

void DriverSession::portFailed(const std::string& message)
{
    Pause pause(*this);
    std::string device = port_.deviceNode();
    NodeIdentity failed = port_.deviceIdentity();
    if (device.empty()) {
        // It failed while being opened again: the port map still names it,
        // and the node there now is the one that did not work.
        ignoring(Ignored::PortMapUnreadable, [&] { device = port_.mappedDevice(); });
        failed = watcher_.nodeIdentity(device);
    }
    // A device the watching started that failed again before it ever
    // answered counts only from its path's next change: a node that opens
    // and fails at once would otherwise be started over and over.
    if (startedByWatching_)
        failed = {};
    linkFailed(message);
    watchForDevice(device, failed);
}

// A device that went away is started again, once, when its path appears
// again (or is there already and is no longer the node that failed); until
// then the link is stopped, so no button is held and no click can come.
void DriverSession::watchForDevice(const std::string& device, const NodeIdentity& failed)
{
    if (!watcher_.mayComeBack(device))
        return;
    ignoring(Ignored::NoInotify, [&] { watcher_.watch(device, failed); });
}

void DriverSession::deviceAppeared()
{
    Pause pause(*this);
    const std::string device = watcher_.path();
    try {
        startStop(); // the start command; it ends the watching
        startedByWatching_ = true;
    } catch (const EComPort&) {
        // Unasked: not ready yet (udev still setting its group) or gone
        // again: no box for an attempt the user did not ask for; wait for
        // the next change of the node that is there now.
        stop();
        watchForDevice(device, watcher_.nodeIdentity(device));
    }
}

void DriverSession::choosePort(const std::string& name)
{
    Pause pause(*this);
    const std::string before = port_.Port();
    port_.setPort(name);
    if (port_.Port() != before)
        watcher_.stop(); // the device that went away is no longer the one chosen
}

void DriverSession::setup()
{
    Pause pause(*this);
    link_.handshakeStep = 0;
    link_.handshakeActive = true;
    port_.Close();
    port_.Open();
    // The input is emptied before the request goes out, not after it: a
    // device that answers while the program is held up between the two would
    // otherwise have its reply thrown away, and the handshake would wait for
    // the watchdog.
    port_.Discard(true, false);
    const uint8_t request = wire::SetupRequest;
    port_.Write(&request, 1);
    view_.showSetupRunning();
    watchdog_.start();
    link_.streamAligned = true;
}

void DriverSession::watchdogFired()
{
    Pause pause(*this);
    command([this] { startStop(); });
    view_.bringUp();
    view_.showMessage(NoAnswerMessage);
}

void DriverSession::command(const std::function<void()>& step)
{
    Pause pause(*this);
    try {
        step();
    } catch (const EComPort& e) {
        if (running_)
            portFailed(e.what()); // stops
        else
            view_.showError(e.what()); // shown
    } catch (const std::exception& e) {
        view_.showError(e.what()); // shown
    }
}

void DriverSession::received(int count)
{
    Pause pause(*this);
    handleReceived(count);
}

void DriverSession::handleReceived(int count)
{
    try {
        switch (routeReceivedBytes(count, link_.handshakeActive)) {
        case RxRoute::DiscardBoth:
            // A release may be among the bytes discarded unread.
            releaseHeldButtons(Release::OnStop);
            port_.Discard(true, true);
            break;
        case RxRoute::Handshake:
            runHandshakeStep(link_, port_, count, *this);
            break;
        case RxRoute::Stream:
            decodeReportStream(link_, port_, count, *this);
            break;
        }
    } catch (const EComPort& e) {
        portFailed(e.what()); // stops
    } catch (const std::exception& e) {
        // Stops: the pointer injection failed, the stream cannot be followed any more.
        linkFailed(e.what());
    }
    // The restart reopens the port: run it once this delivery is over.
    if (restartRequested_ && !restartQueued_) {
        restartQueued_ = true;
        afterEvent_.post([this] { runRequestedRestart(); });
    }
}

void DriverSession::runRequestedRestart()
{
    Pause pause(*this);
    restartQueued_ = false;
    if (!restartRequested_)
        return; // the link was stopped in between
    restartRequested_ = false;
    command([this] { setup(); });
}

void DriverSession::end()
{
    ended_ = true;
    Pause pause(*this);
    releaseHeldButtons(Release::OnEnd);
    watcher_.stop();
    ignoring(Ignored::Ending, [this] { port_.Close(); });
}

void DriverSession::showVersion(uint8_t version)
{
    view_.showVersion(versionText(version));
}

HandshakeParameters DriverSession::parameters()
{
    return {settings_.loopDelay, settings_.eyeDelay};
}

void DriverSession::handshakeComplete()
{
    startedByWatching_ = false;
    view_.showHandshakeComplete();
    watchdog_.stop();
}

void DriverSession::restartRecord()
{
    restartRequested_ = true;
}

void DriverSession::sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4)
{
    if (onStreamThread() && handOver_.take(streamSettings_))
        pointer_ = PointerState{};
    const PointerSettings settings = onStreamThread() ? streamSettings_ : settings_.pointer;
    const HeadFrame frame = estimateFrame(s1, s2, s3, s4, settings);
    // The labels show the estimate even when the move then fails.
    view_.showHeadPosition(frame.labels, {s1, s2, s3, s4});
    handOver(frame.windowed, settings, pointer_, injector_);
}

void DriverSession::eyeRecord(uint8_t tag, uint8_t value)
{
    view_.showIndicators(handleEyeRecord(tag, value, heldEyeButtons_, injector_));
    if (value == eye::Closed && (tag == eye::LeftEye || tag == eye::DoubleClick)) {
        view_.eyePressInjected();
        if (tag == eye::DoubleClick)
            view_.eyePressInjected();
    }
}
