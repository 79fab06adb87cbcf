#pragma once
// The driver session: what the driver does, without a widget. It holds the run
// state (which the start/stop caption shows), routes received bytes to the
// handshake or the report stream, runs the watchdog, turns reports into pointer
// moves and eye buttons, waits for a device that went away, and reads the
// settings record at the moment of use. The window is its view: it shows what
// the session tells it and hands it each command.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/Link.h"
#include "driver/DriverPort.h"
#include "driver/ReportStream.h"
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
        // With both, the report stream runs on a thread of its own while the
        // link streams; without, every event runs on the caller's thread.
        StreamLine* line = nullptr;
        NoticeWakeup* wakeup = nullptr;
    };
    explicit DriverSession(Parts parts);
    ~DriverSession() override;
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    // Every call below comes from the thread that owns the parts; each takes
    // effect between two received-bytes events.

    // The run state: true from the start, as the designed "&Stop" caption says,
    // until a start-up branch or a stop says otherwise.
    bool running() const;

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
    void positionModeChosen();
    // Lets go of every button the eyes hold.
    void releaseHeldButtons(Release who);
    // The orderly end: the buttons let go, the watching ended, the port closed.
    void end();
    // Runs a command given from the window (the "shown" and "stops" policies).
    void command(const std::function<void()>& step);

    // The settings as the controls show them, kept so at each change; each
    // change is told by settingsChanged().
    SettingsRecord& settings() { return settings_; }
    void settingsChanged();
    // What the stream left so far is shown now (before a click is judged,
    // or the latest estimate read).
    void catchUp();
    LinkState linkState() const;
    PointerState pointerState() const;
    void setPointerState(const PointerState& state);

private:
    class Pause;
    class RoutedView;
    class RoutedAfterEvent;
    class RoutedWatchdog;
    class StreamPort;

    void handleReceived(int count);
    void pauseStream();
    void resumeStream();
    void streamStopped(StreamEnd end);
    void startStreamIfDue();
    bool streamEvent(int count);
    bool streamGoesOn() const;
    void showNotices();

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

    // The parts as the session reaches them: the given ones on the owning
    // thread; on the stream's thread the view, the deferred steps and the
    // watchdog become notices, and the port reads what the thread received.
    SessionView& givenView_;
    NoticeQueue notices_;
    std::unique_ptr<StreamPort> streamPort_;
    std::unique_ptr<RoutedView> routedView_;
    std::unique_ptr<RoutedAfterEvent> routedAfterEvent_;
    std::unique_ptr<RoutedWatchdog> routedWatchdog_;
    DriverPort& port_;
    MouseInjector& injector_;
    Watchdog& watchdog_;
    AfterEvent& afterEvent_;
    DeviceReturn& watcher_;
    SessionView& view_;

    // The stream's own thread, when there is one.
    StreamLine* line_;
    std::unique_ptr<StreamThread> thread_;
    int pauseDepth_ = 0;
    bool ended_ = false;       // the orderly end: the stream does not start again, nothing more is shown
    bool lineTrouble_ = false; // the stream's thread met the line's failure; until the port opens again
    SettingsHandOver handOver_;
    PointerMode handedOverMode_ = PointerMode::Position;
    PointerSettings streamSettings_; // the stream's thread's copy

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
