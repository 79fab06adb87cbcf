// The received-bytes path: routing, setup handshake and report stream, fed
// bytes in any split into events, with Start, Stop and Setup in between, and
// the pointer control that the stream drives. After every event the link must
// stand exactly where a model written from the wire rules puts it, and every
// pointer injection must lie within its range.
//
// Input: two bytes for the handshake's slider positions and the pointer
// settings (see readSettings), then operations, one byte each:
//   0x00..0x7F  n = op + 1 bytes arrive (the following n input bytes), and the
//               port raises its received-bytes event for all bytes waiting
//   0x80..0xBF  n = op - 0x7F bytes arrive; the event comes with later bytes
//   0xC0..0xCF  the Setup command ("&Ustaw"), while running
//   0xD0..0xDF  Stop, while running
//   0xE0..0xEF  Start, while stopped
//   0xF0..0xFF  new settings (the following bytes, as at the start)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "device/Link.h"
#include "fuzz/Models.h"
#include "pointer/EyeButtons.h"
#include "pointer/PointerControl.h"
#include "tests/support/MemoryPort.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }
    std::vector<uint8_t> bytes(size_t n)
    {
        std::vector<uint8_t> out;
        while (n-- > 0 && at_ < size_)
            out.push_back(data_[at_++]);
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// What one event, or one command, did that can be seen from outside.
struct Happening {
    enum Kind { Frame, Eye, Restart } kind;
    int32_t a = 0, b = 0, c = 0, d = 0;
    bool operator==(const Happening&) const = default;
};

// ---- the model, from the rules ---------------------------------------------

struct Model {
    bool running = false;
    bool handshakeActive = false;
    int handshakeStep = 0;
    bool streamAligned = true;
    int carriedByte = 0;
    int32_t sensors[4] = {0, 0, 0, 0};
    std::deque<uint8_t> queue; // bytes waiting at the port
    std::vector<uint8_t> sent;
    std::vector<Happening> happened;
    std::optional<int> version;
    bool restartAsked = false;
};

// The tags of the report stream: four sensor channels with the reading's two
// high bits in the tag, the eyes, the double click and the restart request.
bool isTag(int b)
{
    return (b >= 0x10 && b <= 0x13) || (b >= 0x20 && b <= 0x23) || (b >= 0x30 && b <= 0x33) || (b >= 0x40 && b <= 0x43)
           || b == 0x50 || b == 0x60 || b == 0x70 || b == 0xFF;
}

void modelRecord(Model& m, int tag, int value)
{
    const int channel = tag >> 4; // 1..4 for sensors
    if (channel >= 1 && channel <= 4) {
        m.sensors[channel - 1] = (tag - channel * 16) * 256 + value;
        if (channel == 4)
            m.happened.push_back({Happening::Frame, m.sensors[0], m.sensors[1], m.sensors[2], m.sensors[3]});
    } else if (tag == 0x50 || tag == 0x60 || tag == 0x70) {
        m.happened.push_back({Happening::Eye, tag, value});
    } else if (tag == 0xFF && value == 0xFF) {
        m.happened.push_back({Happening::Restart});
        m.restartAsked = true;
    }
}

void modelSend(Model& m, int version, int loopPosition, int eyePosition)
{
    m.version = version;
    // Decided for this driver: 52 minus the position however the reply and
    // the version were split.
    m.sent.push_back(0x00);
    m.sent.push_back(static_cast<uint8_t>(52 - loopPosition));
    m.sent.push_back(static_cast<uint8_t>(eyePosition));
}

void modelEvent(Model& m, int loopPosition, int eyePosition)
{
    const size_t count = m.queue.size();
    auto take = [&m] {
        const int b = m.queue.front();
        m.queue.pop_front();
        return b;
    };
    if (count >= 100) { // both queues discarded, nothing else
        m.queue.clear();
        return;
    }
    if (m.handshakeActive) {
        if (m.handshakeStep == 0) {
            std::vector<int> all;
            for (size_t i = 0; i < count; ++i)
                all.push_back(take());
            if (count == 1) {
                m.handshakeStep = all[0] == 0x0F ? 1 : 0;
            } else if (all[count - 2] == 0x0F) {
                modelSend(m, all[count - 1], loopPosition, eyePosition);
                m.handshakeStep = 2;
            } else {
                m.handshakeStep = all[count - 1] == 0x0F ? 1 : 0;
            }
        } else if (m.handshakeStep == 1) {
            if (count == 1) {
                modelSend(m, take(), loopPosition, eyePosition);
                m.handshakeStep = 2;
            } else {
                m.handshakeStep = 0; // read nothing
            }
        } else {
            if (take() == 0xF0) {
                m.handshakeActive = false;
                m.streamAligned = true;
            }
            m.handshakeStep = 0;
        }
        return;
    }
    std::vector<int> buffer;
    if (!m.streamAligned)
        buffer.push_back(m.carriedByte);
    for (size_t i = 0; i < count; ++i)
        buffer.push_back(take());
    size_t at = 0;
    while (at + 2 <= buffer.size()) {
        if (isTag(buffer[at])) {
            modelRecord(m, buffer[at], buffer[at + 1]);
            at += 2;
        } else {
            at += 1;
        }
    }
    if (at + 1 == buffer.size()) {
        m.carriedByte = buffer[at];
        m.streamAligned = false;
    } else {
        m.streamAligned = true;
    }
}

void modelSetup(Model& m)
{
    m.handshakeStep = 0;
    m.handshakeActive = true;
    m.queue.clear(); // reopened, then the input queue discarded
    m.sent.push_back(0xFF);
    m.streamAligned = true;
}

void modelStop(Model& m)
{
    m.running = false;
    m.handshakeActive = false;
    m.streamAligned = true;
    m.handshakeStep = 0;
    m.queue.clear();
}

// ---- the code under test, with the window's part played here ---------------

class CheckedInjector : public MouseInjector {
public:
    PointerMode mode = PointerMode::Position;
    int movesExpected = 0;
    bool leftHeld = false;
    bool rightHeld = false;

    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override
    {
        switch (flags) {
        case MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE:
            CHECK(mode == PointerMode::Position);
            CHECK(dx >= 0 && dx <= 65535 && dy >= 0 && dy <= 65535);
            CHECK(movesExpected-- == 1);
            break;
        case MOUSEEVENTF_MOVE:
            // The largest step: offset 65534 beyond an idle zone of 1 at speed 22.
            CHECK(mode == PointerMode::Direction);
            CHECK(dx >= -96 && dx <= 96 && dy >= -96 && dy <= 96);
            CHECK(movesExpected-- == 1);
            break;
        case MOUSEEVENTF_LEFTDOWN:
        case MOUSEEVENTF_LEFTUP:
            CHECK(dx == 0 && dy == 0);
            leftHeld = flags == MOUSEEVENTF_LEFTDOWN;
            break;
        case MOUSEEVENTF_RIGHTDOWN:
        case MOUSEEVENTF_RIGHTUP:
            CHECK(dx == 0 && dy == 0);
            rightHeld = flags == MOUSEEVENTF_RIGHTDOWN;
            break;
        default:
            difference("an injection flag outside the four buttons and the two moves", __FILE__, __LINE__);
        }
    }
};

struct Window : HandshakeEvents, ReportSink {
    LinkState link;
    MemoryPort port;
    HandshakeParameters positions{26, 125};
    PointerSettings settings;
    PointerState pointer;
    EyeButtons held;
    CheckedInjector injector;
    std::vector<Happening> happened;
    std::optional<int> version;
    bool running = false;
    bool restartRequested = false;
    bool completed = false;

    void showVersion(uint8_t v) override { version = v; }
    HandshakeParameters parameters() override { return positions; }
    void handshakeComplete() override { completed = true; }

    void sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4) override
    {
        happened.push_back({Happening::Frame, s1, s2, s3, s4});
        const HeadFrame frame = estimateFrame(s1, s2, s3, s4, settings);
        CHECK(frame.labels.x >= 0 && frame.labels.x <= 65535);
        CHECK(frame.labels.y >= 0 && frame.labels.y <= 65535);
        injector.mode = settings.mode;
        injector.movesExpected = 1;
        handOver(frame.windowed, settings, pointer, injector);
        CHECK(injector.movesExpected == 0);
    }
    void eyeRecord(uint8_t tag, uint8_t value) override
    {
        happened.push_back({Happening::Eye, tag, value});
        handleEyeRecord(tag, value, held, injector);
        CHECK(held.left == injector.leftHeld && held.right == injector.rightHeld);
    }
    void restartRecord() override
    {
        happened.push_back({Happening::Restart});
        restartRequested = true;
    }

    void setup()
    {
        link.handshakeStep = 0;
        link.handshakeActive = true;
        port.Close();
        port.Open();
        port.input.clear(); // a reopened port starts with nothing waiting
        const uint8_t request = wire::SetupRequest;
        port.Write(&request, 1);
        port.Discard(true, false);
        link.streamAligned = true;
    }
    void start()
    {
        port.Open();
        port.Discard(true, true);
        running = true;
        setup();
    }
    void stop()
    {
        port.Discard(true, true);
        port.Close();
        running = false;
        link.handshakeActive = false;
        link.streamAligned = true;
        link.handshakeStep = 0;
        releaseEyeButtons(held, injector);
        // Nothing may stay pressed once the link is down.
        CHECK(!injector.leftHeld && !injector.rightHeld);
    }
    void receivedBytes()
    {
        const int count = static_cast<int>(port.input.size());
        switch (routeReceivedBytes(count, link.handshakeActive)) {
        case RxRoute::DiscardBoth:
            port.Discard(true, true);
            break;
        case RxRoute::Handshake:
            runHandshakeStep(link, port, count, *this);
            break;
        case RxRoute::Stream:
            decodeReportStream(link, port, count, *this);
            break;
        }
    }
};

void readSettings(Input& in, Window& w)
{
    w.positions.loopDelayPosition = 1 + in.byte() % 51;
    w.positions.eyeDelayPosition = 1 + in.byte() % 250;
    PointerSettings s;
    s.mode = in.byte() & 1 ? PointerMode::Direction : PointerMode::Position;
    s.topLeftX = in.word();
    s.topLeftY = in.word();
    s.bottomRightX = in.word();
    s.bottomRightY = in.word();
    s.centreX = in.word();
    s.centreY = in.word();
    s.idleZone = 1 + in.word() % 5000;
    s.speed = 2 + in.byte() % 21;
    s.smoothing = -(in.word() % 2001);
    // Position mode becoming selected puts the pointer back to its start.
    if (s.mode == PointerMode::Position && w.settings.mode == PointerMode::Direction)
        w.pointer = PointerState{};
    w.settings = s;
}

void compare(Window& w, Model& m)
{
    CHECK(w.running == m.running);
    CHECK(w.link.handshakeActive == m.handshakeActive);
    CHECK(w.link.handshakeStep == m.handshakeStep);
    CHECK(w.link.handshakeStep <= 2);
    CHECK(w.link.streamAligned == m.streamAligned);
    if (!m.streamAligned)
        CHECK(w.link.carriedByte == m.carriedByte);
    CHECK(w.link.sensor1 == m.sensors[0] && w.link.sensor2 == m.sensors[1] && w.link.sensor3 == m.sensors[2]
          && w.link.sensor4 == m.sensors[3]);
    for (const int32_t s : {w.link.sensor1, w.link.sensor2, w.link.sensor3, w.link.sensor4})
        CHECK(s >= 0 && s <= 1023);
    // Every byte was read, skipped or carried exactly as the rules say:
    // what is left waiting is the same.
    CHECK(w.port.input == m.queue);
    CHECK(w.port.written == m.sent);
    CHECK(w.happened == m.happened);
    CHECK(w.version == m.version);
    CHECK(w.restartRequested == m.restartAsked);
    // Compared: start afresh, so that a long input stays linear.
    w.port.written.clear();
    m.sent.clear();
    w.happened.clear();
    m.happened.clear();
    w.port.calls.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    Window w;
    Model m;
    readSettings(in, w);

    while (!in.empty()) {
        const uint8_t op = in.byte();
        if (op < 0xC0) {
            const std::vector<uint8_t> bytes = in.bytes(op < 0x80 ? op + 1u : op - 0x7Fu);
            if (!w.running) // a closed port receives nothing
                continue;
            w.port.input.insert(w.port.input.end(), bytes.begin(), bytes.end());
            m.queue.insert(m.queue.end(), bytes.begin(), bytes.end());
            if (op >= 0x80 || w.port.input.empty())
                continue;
            const bool wasActive = w.link.handshakeActive;
            w.receivedBytes();
            modelEvent(m, w.positions.loopDelayPosition, w.positions.eyeDelayPosition);
            CHECK(w.completed == (wasActive && !m.handshakeActive));
            w.completed = false;
            compare(w, m);
            // The restart's Setup runs once the event has been handled.
            if (w.restartRequested) {
                w.restartRequested = false;
                w.setup();
            }
            if (m.restartAsked) {
                m.restartAsked = false;
                modelSetup(m);
            }
        } else if (op < 0xD0) {
            if (!w.running)
                continue;
            w.setup();
            modelSetup(m);
        } else if (op < 0xE0) {
            if (!w.running)
                continue;
            w.stop();
            modelStop(m);
        } else if (op < 0xF0) {
            if (w.running)
                continue;
            w.start();
            m.running = true;
            modelSetup(m);
        } else {
            readSettings(in, w);
        }
        compare(w, m);
    }
    return 0;
}
