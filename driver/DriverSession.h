#pragma once
// The driver session: what the driver does, without a widget. It holds the run
// state (which the start/stop caption shows), routes received bytes to the
// handshake or the report stream, runs the watchdog, turns reports into pointer
// moves and eye buttons, waits for a device that went away, and reads the
// settings record at the moment of use. The window is its view: it shows what
// the session tells it and hands it each command.
#include <cstdint>
#include <functional>
#include <string>

#include "device/Link.h"
#include "driver/DriverPort.h"
#include "driver/SessionView.h"
#include "driver/SettingsRecord.h"
#include "pointer/EyeButtons.h"
#include "pointer/PointerControl.h"

class MouseInjector;

// Who lets go of the held buttons, which decides what a failed release does.
enum class Release {
    OnStop, // the link stops: the first failure is reported once, and stops the release there
    OnEnd,  // the program ends: each button on its own try, and none stays held
};

class DriverSession : private HandshakeEvents, private ReportSink {
public:
    struct Parts {
        DriverPort& port;
        MouseInjector& injector;
        Watchdog& watchdog;
        AfterEvent& afterEvent;
        DeviceReturn& watcher;
        SessionView& view;
    };
    explicit DriverSession(Parts parts);

    // The run state: true from the start, as the designed "&Stop" caption says,
    // until a start-up branch or a stop says otherwise.
    bool running() const { return running_; }

    // The start/stop command.
    void startStop();
    // The Setup command: the handshake from its start.
    void setup();
    // The start-up with a settings file: the port opens and Setup runs; the
    // run state stays as designed.
    void startFromSettings();
    // A start-up branch that does not start the device.
    void showNotRunning();
    // The watchdog fired: the handshake got no answer.
    void watchdogFired();
    // A received-bytes event of `count` bytes waiting.
    void received(int count);
    // The port chosen in the list.
    void choosePort(const std::string& name);
    // The open port's line failed.
    void portFailed(const std::string& message);
    // The watched device node appeared.
    void deviceAppeared();
    // The state the stop command leaves, whatever the port still does.
    void stop();
    // Position mode chosen anew: it starts again from the middle.
    void positionModeChosen() { pointer_ = PointerState{}; }
    // Lets go of every button the eyes hold.
    void releaseHeldButtons(Release who);
    // The orderly end: the buttons let go, the watching ended, the port closed.
    void end();
    // Runs a command given from the window (the "shown" and "stops" policies).
    void command(const std::function<void()>& step);

    // The settings as the controls show them, kept so at each change.
    SettingsRecord& settings() { return settings_; }
    const LinkState& linkState() const { return link_; }
    const PointerState& pointerState() const { return pointer_; }
    PointerState& pointerState() { return pointer_; }

private:
    void setRunning(bool running);
    void stopLink();
    void linkFailed(const std::string& message);
    void reportOnce(const std::string& message);
    void watchForDevice(const std::string& device, const NodeIdentity& failed);
    void runRequestedRestart();

    // HandshakeEvents
    void showVersion(uint8_t version) override;
    HandshakeParameters parameters() override;
    void handshakeComplete() override;
    // ReportSink
    void sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4) override;
    void eyeRecord(uint8_t tag, uint8_t value) override;
    void restartRecord() override;

    DriverPort& port_;
    MouseInjector& injector_;
    Watchdog& watchdog_;
    AfterEvent& afterEvent_;
    DeviceReturn& watcher_;
    SessionView& view_;

    SettingsRecord settings_;
    LinkState link_;
    PointerState pointer_;
    EyeButtons heldEyeButtons_;
    bool running_ = true;
    bool startedByWatching_ = false; // and no handshake completed since
    bool restartRequested_ = false;
    bool restartQueued_ = false;
    bool failureShowing_ = false;
};
