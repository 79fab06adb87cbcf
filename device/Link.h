#pragma once
// The serial conversation with the device: the link state, the setup handshake
// and the report stream walk. Plain C++ over the SerialPort interface, so the
// exact byte-level behaviour is tested without a window or a real line.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/serial/SerialPort.h"
#include "wire/Wire.h"

// Program-wide link state, shared by the handshake and the stream decoder.
struct LinkState {
    bool handshakeActive = false;
    uint8_t handshakeStep = 0; // 0: awaiting reply, 1: awaiting version, 2: awaiting acknowledgement
    bool streamAligned = true;
    uint8_t carriedByte = 0; // meaningful only while streamAligned is false
    // Latest 10-bit reading of each channel; never reset.
    int32_t sensor1 = 0;
    int32_t sensor2 = 0;
    int32_t sensor3 = 0;
    int32_t sensor4 = 0;
};

struct ReportRecord {
    uint8_t tag;
    uint8_t value;
};

// Events of 100 bytes or more are never read: the read buffer holds 100 bytes,
// the carried byte included.
constexpr int ReadBufferSize = 100;

// Routing of one received-bytes event.
enum class RxRoute { DiscardBoth, Handshake, Stream };
RxRoute routeReceivedBytes(int count, bool handshakeActive);

// ---- Setup handshake ------------------------------------------------------

struct HandshakeParameters {
    int loopDelayPosition; // the loop delay slider, 1..51
    int eyeDelayPosition;  // the blink time slider, 1..250
};

// What the handshake needs from, and tells, the window.
class HandshakeEvents {
public:
    virtual ~HandshakeEvents() = default;
    virtual void showVersion(uint8_t version) = 0;
    // Read at the moment of sending.
    virtual HandshakeParameters parameters() = 0;
    // The acknowledgement arrived: enable the controls, stop the watchdog.
    virtual void handshakeComplete() = 0;
};

// "1.3" for 0x13, "10.5" for 0xA5.
std::string versionText(uint8_t version);

// The loop-delay byte sent to the device. Always 52 minus the slider position,
// however the reply and the version byte were split on the line: the device
// reads a small byte as a short delay, i.e. a high frequency.
uint8_t loopDelayByte(int loopDelayPosition);

// How many of the event's bytes the current step reads.
int handshakeBytesToRead(uint8_t step, int count);

struct HandshakeOutcome {
    uint8_t nextStep = 0;
    bool versionReceived = false; // show it and send the parameters
    uint8_t version = 0;
    bool complete = false; // acknowledgement seen
};

// The transition of one event. `kept` holds the bytes that matter of those read:
// step 0 the last two (or the one, for a count of 1), steps 1 and 2 the one byte
// read, or nothing when step 1 reads nothing.
HandshakeOutcome handshakeTransition(uint8_t step, int count, std::span<const uint8_t> kept);

// Routing rule 2: reads the event's bytes from the port, shows the version,
// sends the parameters and completes the handshake as the step requires.
// A port failure propagates; the state keeps what was set before it.
void runHandshakeStep(LinkState& link, SerialPort& port, int count, HandshakeEvents& events);

// ---- Report stream --------------------------------------------------------

enum class TagKind { NotATag, Sensor1, Sensor2, Sensor3, Sensor4, Eye, Restart };
TagKind tagKind(uint8_t tag);

// Receives the records of the stream, in stream order.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    // After each sensor-4 record, with the four latest readings.
    virtual void sensorFrame(int32_t sensor1, int32_t sensor2, int32_t sensor3, int32_t sensor4) = 0;
    virtual void eyeRecord(uint8_t tag, uint8_t value) = 0;
    // A restart request (0xFF, 0xFF).
    virtual void restartRecord() = 0;
};

// Walks a read buffer (carried byte already in front) and leaves the alignment
// state for the next event.
void walkReports(LinkState& link, std::span<const uint8_t> buffer, ReportSink& sink);

// Routing rule 3: reads `count` (1..99) bytes in one Read and walks them.
void decodeReportStream(LinkState& link, SerialPort& port, int count, ReportSink& sink);
