#pragma once
// The bytes and tags the device and the driver exchange on the serial line,
// for the driver and the device simulator alike. Plain C++, no dependencies:
// device/ and pointer/ both read it and neither may depend on the other.
#include <array>
#include <cstddef>
#include <cstdint>

namespace wire {
// ---- Setup handshake: request, reply and version, parameters, acknowledgement
constexpr uint8_t SetupRequest = 0xFF;
constexpr uint8_t Reply = 0x0F;
// Leads the loop-delay and eye-delay bytes the driver sends after the version.
constexpr uint8_t ParametersLead = 0x00;
constexpr uint8_t Acknowledgement = 0xF0;

// ---- Report stream: two-byte records, tag then value
// A sensor record's tag names its channel in the high six bits; the low two
// carry the top two bits of the 10-bit reading, the value the low eight.
constexpr uint8_t SensorTagMask = 0xFC;
constexpr uint8_t SensorReadingHighBits = 0x03;
constexpr std::array<uint8_t, 4> SensorTags{0x10, 0x20, 0x30, 0x40};

// The tag of sensor `channel` (0..3) carrying a 10-bit `reading`.
constexpr uint8_t sensorTag(size_t channel, int reading)
{
    return static_cast<uint8_t>(SensorTags[channel] | ((reading >> 8) & SensorReadingHighBits));
}

// A restart request: this tag with this value.
constexpr uint8_t Restart = 0xFF;
} // namespace wire

// The eye records' tags and values.
namespace eye {
constexpr uint8_t RightEye = 0x50;
constexpr uint8_t LeftEye = 0x60;
constexpr uint8_t DoubleClick = 0x70;
constexpr uint8_t Closed = 0xFF; // press (or, with DoubleClick, the double click)
constexpr uint8_t Opened = 0x00; // release
} // namespace eye
