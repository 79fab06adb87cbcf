/*
 * Sorts serial receive events between a three-step handshake and a stream of two-byte reports.
 * During the handshake, each event reads some bytes, a pure transition function judges them, and
 * the result drives the replies and the next step. Afterwards the stream decoder rebuilds
 * tag-value pairs, even across events, and passes them to a sink. Both paths keep their progress
 * in LinkState, so events must be handled in arrival order.
 */
#include "device/Link.h"

#include <algorithm>
#include <array>

RxRoute routeReceivedBytes(int count, bool handshakeActive)
{
    if (count >= ReadBufferSize)
        return RxRoute::DiscardBoth;
    return handshakeActive ? RxRoute::Handshake : RxRoute::Stream;
}

std::string versionText(uint8_t version)
{
    // High nibble is the major part, low nibble the minor: 0x21 gives "2.1".
    return std::to_string(version >> 4) + "." + std::to_string(version & 0x0F);
}

uint8_t loopDelayByte(int loopDelayPosition)
{
    // The scale is inverted, so a larger position sends a smaller byte: 10 sends 42. A position
    // above 52 would wrap, 53 becoming 255.
    return static_cast<uint8_t>(52 - loopDelayPosition);
}

int handshakeBytesToRead(uint8_t step, int count)
{
    switch (step) {
    case 0:
        return count;
    case 1:
        return count == 1 ? 1 : 0;
    default:
        return 1;
    }
}

// Expects kept to hold the last bytes read: one when count is 1, two when step 0 drained more.
// With two, a reply in the first makes the second the version; a reply in the second means the
// version is still to come, hence step 1.
HandshakeOutcome handshakeTransition(uint8_t step, int count, std::span<const uint8_t> kept)
{
    HandshakeOutcome out;
    switch (step) {
    case 0:
        if (count == 1) {
            out.nextStep = kept[0] == wire::Reply ? 1 : 0;
        } else if (kept[0] == wire::Reply) {
            out.versionReceived = true;
            out.version = kept[1];
            out.nextStep = 2;
        } else {
            out.nextStep = kept[1] == wire::Reply ? 1 : 0;
        }
        break;
    case 1:
        if (count == 1) {
            out.versionReceived = true;
            out.version = kept[0];
            out.nextStep = 2;
        } else {
            // Bytes stay queued; the next event counts them again.
            out.nextStep = 0;
        }
        break;
    default:
        out.complete = kept[0] == wire::Acknowledgement;
        out.nextStep = 0;
        break;
    }
    return out;
}

namespace {
uint8_t readOne(SerialPort& port)
{
    // The event's count is trusted; a short read leaves the byte at 0, which
    // is neither a handshake byte nor a report tag.
    uint8_t byte = 0;
    port.Read(&byte, 1);
    return byte;
}

void writeOne(SerialPort& port, uint8_t byte)
{
    port.Write(&byte, 1);
}
} // namespace

void runHandshakeStep(LinkState& link, SerialPort& port, int count, HandshakeEvents& events)
{
    const uint8_t step = link.handshakeStep;
    const int toRead = handshakeBytesToRead(step, count);

    std::array<uint8_t, 2> kept{};
    size_t keptCount = 0;
    for (int i = 0; i < toRead; ++i) {
        const uint8_t byte = readOne(port);
        // Slides the two-byte window, so reading A, B, C leaves B, C.
        if (keptCount == 2)
            kept[0] = kept[1], keptCount = 1;
        kept[keptCount++] = byte;
    }

    const HandshakeOutcome out = handshakeTransition(step, count, std::span<const uint8_t>(kept.data(), keptCount));
    if (out.versionReceived) {
        events.showVersion(out.version);
        const HandshakeParameters p = events.parameters();
        writeOne(port, wire::ParametersLead);
        writeOne(port, loopDelayByte(p.loopDelayPosition));
        writeOne(port, static_cast<uint8_t>(p.eyeDelayPosition));
    }
    if (out.complete) {
        events.handshakeComplete();
        link.handshakeActive = false;
        link.streamAligned = true;
    }
    // Stored after the callbacks, so a step set inside one of them is overwritten here.
    link.handshakeStep = out.nextStep;
}

TagKind tagKind(uint8_t tag)
{
    // Sensor tags carry reading bits too, so they are compared under the mask; the remaining tags
    // must match the whole byte.
    switch (tag & wire::SensorTagMask) {
    case wire::SensorTags[0]:
        return TagKind::Sensor1;
    case wire::SensorTags[1]:
        return TagKind::Sensor2;
    case wire::SensorTags[2]:
        return TagKind::Sensor3;
    case wire::SensorTags[3]:
        return TagKind::Sensor4;
    default:
        break;
    }
    if (tag == eye::RightEye || tag == eye::LeftEye || tag == eye::DoubleClick)
        return TagKind::Eye;
    if (tag == wire::Restart)
        return TagKind::Restart;
    return TagKind::NotATag;
}

void walkReports(LinkState& link, std::span<const uint8_t> buffer, ReportSink& sink)
{
    size_t at = 0;
    while (buffer.size() - at >= 2) {
        const uint8_t tag = buffer[at];
        const uint8_t value = buffer[at + 1];
        // Masked tag bits of 2 with a value of 10 give 2 * 256 + 10 = 522.
        const int32_t reading = (tag & wire::SensorReadingHighBits) * 256 + value;
        switch (tagKind(tag)) {
        case TagKind::NotATag:
            ++at; // re-synchronise on the next byte
            continue;
        case TagKind::Sensor1:
            link.sensor1 = reading;
            break;
        case TagKind::Sensor2:
            link.sensor2 = reading;
            break;
        case TagKind::Sensor3:
            link.sensor3 = reading;
            break;
        case TagKind::Sensor4:
            link.sensor4 = reading;
            // Only the fourth sensor emits a frame; the other three readings are the latest
            // stored, possibly from an earlier call.
            sink.sensorFrame(link.sensor1, link.sensor2, link.sensor3, link.sensor4);
            break;
        case TagKind::Eye:
            sink.eyeRecord(tag, value);
            break;
        case TagKind::Restart:
            if (value == wire::Restart)
                sink.restartRecord();
            break;
        }
        at += 2;
    }
    // An odd last byte waits in the link to become the first byte of the next buffer.
    if (buffer.size() - at == 1) {
        link.carriedByte = buffer[at];
        link.streamAligned = false;
    } else {
        link.streamAligned = true;
    }
}

void decodeReportStream(LinkState& link, SerialPort& port, int count, ReportSink& sink)
{
    std::array<uint8_t, ReadBufferSize> buffer{};
    size_t size = 0;
    if (!link.streamAligned)
        buffer[size++] = link.carriedByte;
    // The event's bytes in one read. The count is trusted: should fewer come,
    // the rest stay 0, which is no tag, as a byte-by-byte read would leave them.
    const int toRead = std::min(count, static_cast<int>(buffer.size() - size));
    if (toRead > 0) {
        port.Read(buffer.data() + size, toRead);
        size += static_cast<size_t>(toRead);
    }
    walkReports(link, std::span<const uint8_t>(buffer.data(), size), sink);
}
