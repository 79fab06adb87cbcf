// The wire header against the bytes as the device sends and takes them, and
// the sensor tag it builds (for devsim) against the link's own report walk.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "device/Link.h"
#include "wire/Wire.h"

namespace {

struct WireByte {
    const char* name;
    uint8_t header;
    uint8_t onTheLine;
};

TEST(Wire, EveryByteIsTheDevicesOwn)
{
    const WireByte table[] = {
        {"setup request", wire::SetupRequest, 0xFF},
        {"reply", wire::Reply, 0x0F},
        {"parameters lead", wire::ParametersLead, 0x00},
        {"acknowledgement", wire::Acknowledgement, 0xF0},
        {"restart", wire::Restart, 0xFF},
        {"sensor 1", wire::SensorTags[0], 0x10},
        {"sensor 2", wire::SensorTags[1], 0x20},
        {"sensor 3", wire::SensorTags[2], 0x30},
        {"sensor 4", wire::SensorTags[3], 0x40},
        {"right eye", eye::RightEye, 0x50},
        {"left eye", eye::LeftEye, 0x60},
        {"double click", eye::DoubleClick, 0x70},
        {"eye closed", eye::Closed, 0xFF},
        {"eye opened", eye::Opened, 0x00},
    };
    for (const WireByte& b : table)
        EXPECT_EQ(b.header, b.onTheLine) << b.name;
}

TEST(Wire, TagKindsOfAllBytes)
{
    std::array<int, 7> kinds{};
    for (int tag = 0; tag < 256; ++tag)
        ++kinds[static_cast<size_t>(tagKind(static_cast<uint8_t>(tag)))];
    // Four tags a channel (the reading's top bits), three eye tags, the restart.
    EXPECT_EQ(kinds[static_cast<size_t>(TagKind::Sensor1)], 4);
    EXPECT_EQ(kinds[static_cast<size_t>(TagKind::Sensor4)], 4);
    EXPECT_EQ(kinds[static_cast<size_t>(TagKind::Eye)], 3);
    EXPECT_EQ(kinds[static_cast<size_t>(TagKind::Restart)], 1);
    EXPECT_EQ(kinds[static_cast<size_t>(TagKind::NotATag)], 256 - 16 - 3 - 1);
    EXPECT_EQ(tagKind(eye::DoubleClick), TagKind::Eye);
    EXPECT_EQ(tagKind(wire::Restart), TagKind::Restart);
}

struct FrameSink : ReportSink {
    std::vector<std::array<int32_t, 4>> frames;
    void sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4) override { frames.push_back({s1, s2, s3, s4}); }
    void eyeRecord(uint8_t, uint8_t) override { ADD_FAILURE() << "eye record"; }
    void restartRecord() override { ADD_FAILURE() << "restart record"; }
};

// Every 10-bit reading on every channel, built as devsim builds its records,
// comes back whole from the link's walk.
TEST(Wire, SensorTagCarriesEveryReadingToItsChannel)
{
    for (int reading = 0; reading < 1024; ++reading) {
        std::vector<uint8_t> bytes;
        std::array<int32_t, 4> want{};
        for (size_t channel = 0; channel < 4; ++channel) {
            // Each channel its own reading, so a channel mixed up shows.
            want[channel] = (reading + static_cast<int>(channel) * 257) % 1024;
            bytes.push_back(wire::sensorTag(channel, want[channel]));
            bytes.push_back(static_cast<uint8_t>(want[channel] & 0xFF));
        }
        LinkState link;
        FrameSink sink;
        walkReports(link, bytes, sink);
        ASSERT_EQ(sink.frames.size(), 1u) << reading;
        ASSERT_EQ(sink.frames[0], want) << reading;
        ASSERT_TRUE(link.streamAligned);
    }
}

} // namespace
