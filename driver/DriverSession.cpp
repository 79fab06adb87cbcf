#include "driver/DriverSession.h"

#include "driver/Failures.h"
#include "platform/input/MouseEvent.h"
#include "platform/serial/EComPort.h"

namespace {
const char* const NoAnswerMessage = "Urządzenie nie odpowiada! Sprawdź, czy jest podłączone poprawnie.";
} // namespace

DriverSession::DriverSession(Parts parts)
    : port_(parts.port), injector_(parts.injector), watchdog_(parts.watchdog), afterEvent_(parts.afterEvent),
      watcher_(parts.watcher), view_(parts.view)
{
}

void DriverSession::setRunning(bool running)
{
    running_ = running;
    view_.showRunState(running);
}

void DriverSession::showNotRunning()
{
    setRunning(false);
}

void DriverSession::startStop()
{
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
        failureShowing_ = false;
    });
}

void DriverSession::portFailed(const std::string& message)
{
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
    const std::string before = port_.Port();
    port_.setPort(name);
    if (port_.Port() != before)
        watcher_.stop(); // the device that went away is no longer the one chosen
}

void DriverSession::setup()
{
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
    command([this] { startStop(); });
    view_.bringUp();
    view_.showMessage(NoAnswerMessage);
}

void DriverSession::command(const std::function<void()>& step)
{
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
    restartQueued_ = false;
    if (!restartRequested_)
        return; // the link was stopped in between
    restartRequested_ = false;
    command([this] { setup(); });
}

void DriverSession::end()
{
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
    const PointerSettings settings = settings_.pointer;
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
