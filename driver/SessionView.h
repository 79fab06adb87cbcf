#pragma once
// What the driver session tells the window to show. The window only shows it;
// the state behind it is the session's.
#include <cstdint>
#include <string>

#include "pointer/EyeButtons.h"
#include "pointer/PointerControl.h"

struct SensorReadings {
    int32_t sensor1, sensor2, sensor3, sensor4;
};

class SessionView {
public:
    virtual ~SessionView() = default;
    // The run state, which the start/stop button's caption shows.
    virtual void showRunState(bool running) = 0;
    // The link stopped: no head to follow, Setup and the capture buttons off,
    // the port and the delays free to change.
    virtual void showStopped() = 0;
    // Setup sent: Setup, the port and the delays wait for the handshake.
    virtual void showSetupRunning() = 0;
    // The handshake completed: Setup, the delays and the capture buttons on.
    virtual void showHandshakeComplete() = 0;
    virtual void showVersion(const std::string& version) = 0;
    virtual void showIndicators(const IndicatorChange& change) = 0;
    // Each sensor frame's labels, before the pointer moves.
    virtual void showHeadPosition(const HeadLabels& labels, const SensorReadings& readings) = 0;
    // An eye press was injected: it comes back as a click wherever the pointer is.
    virtual void eyePressInjected() = 0;
    virtual void showError(const std::string& message) = 0;
    virtual void showMessage(const std::string& message) = 0;
    // The window comes up, normal and active, before the watchdog's message.
    virtual void bringUp() = 0;
};
