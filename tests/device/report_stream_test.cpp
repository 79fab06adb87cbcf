/*
 * Feeds hand-written and random byte streams through decodeReportStream and checks the readings,
 * carried byte and sink calls that come out. Each Decoder keeps one link, port and sink, so what a
 * piece leaves in the link is where the next piece starts. Records are pairs of tag and value:
 * sensor 1 to 3 records just update a reading, while sensor 4, eye and restart records reach the
 * sink. The table covers the first kind, the hand-over tests the second, and a last test compares
 * random splits with the uncut stream.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "device/Link.h"
#include "tests/support/MemoryPort.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records every hand-over as text, in order.
struct RecordingSink : ReportSink {
    // One text list for the three kinds of record lets a single comparison check kind, values and
    // order together.
    std::vector<std::string> log;
    void sensorFrame(int32_t s1, int32_t s2, int32_t s3, int32_t s4) override
    {
        log.push_back("frame " + std::to_string(s1) + " " + std::to_string(s2) + " " + std::to_string(s3) + " "
                      + std::to_string(s4));
    }
    void eyeRecord(uint8_t tag, uint8_t value) override
    {
        // to_string widens the bytes to numbers, so tag 0x60 with value 0xFF is logged as "eye 96
        // 255", not as characters.
        log.push_back("eye " + std::to_string(tag) + " " + std::to_string(value));
    }
    void restartRecord() override { log.push_back("restart"); }
};

struct Decoder {
    LinkState link;
    MemoryPort port;
    RecordingSink sink;
    Decoder() { port.open = true; }
    void piece(const Bytes& bytes)
    {
        // The count handed to the decoder is that of the new bytes alone; a tag carried from the
        // piece before sits in the link, not in the port.
        port.input.insert(port.input.end(), bytes.begin(), bytes.end());
        decodeReportStream(link, port, static_cast<int>(bytes.size()), sink);
    }
};

struct StreamCase {
    const char* name;
    std::vector<Bytes> pieces;
    int32_t s1, s2, s3;
    bool aligned;
    uint8_t carried;
};

class ReportStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ReportStream, ReadingsAndCarry)
{
    const StreamCase& c = GetParam();
    Decoder d;
    for (const Bytes& p : c.pieces)
        d.piece(p);
    EXPECT_EQ(d.link.sensor1, c.s1);
    EXPECT_EQ(d.link.sensor2, c.s2);
    EXPECT_EQ(d.link.sensor3, c.s3);
    EXPECT_EQ(d.link.streamAligned, c.aligned);
    // The carried byte counts just while the stream is unaligned; the 0 in the aligned rows is a
    // filler that is not compared.
    if (!c.aligned) {
        EXPECT_EQ(d.link.carriedByte, c.carried);
    }
    EXPECT_TRUE(d.port.input.empty()) << "every counted byte is read";
    EXPECT_TRUE(d.sink.log.empty()) << "sensor 1..3 records move nothing";
}

// A row gives the pieces, the three readings, then alignment and carried byte. In high_bits the
// low two bits of the tag are the top of the reading: 0x13 0xFF is 3 * 256 + 255 = 1023. Noise is
// dropped one byte at a time, but a value is taken unseen, so 0x10 0x20 sets sensor 1 to 32.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportStream,
    ::testing::Values(
        StreamCase{"lone_tag_is_carried", {{0x10}}, 0, 0, 0, false, 0x10},
        StreamCase{"carried_tag_completes", {{0x10}, {0x05}}, 5, 0, 0, true, 0},
        StreamCase{"split_across_pieces", {{0x10, 0x05, 0x20}, {0x07, 0x30, 0x09}}, 5, 7, 9, true, 0},
        StreamCase{"split_with_tail", {{0x10, 0x05, 0x20}, {0x07, 0x30}}, 5, 7, 0, false, 0x30},
        StreamCase{"noise_before", {{0x99, 0x10, 0x05}}, 5, 0, 0, true, 0},
        StreamCase{"noise_inside", {{0x10, 0x05, 0x99, 0x20, 0x07, 0x30}}, 5, 7, 0, false, 0x30},
        StreamCase{"two_noise_bytes", {{0x99, 0x98, 0x10, 0x05, 0x20, 0x07}}, 5, 7, 0, true, 0},
        StreamCase{"high_bits", {{0x13, 0xFF, 0x22, 0x01, 0x31, 0x00}}, 1023, 513, 256, true, 0},
        StreamCase{
            "not_tags_skipped", {{0x14, 0x0F, 0xF0, 0x4F, 0x51, 0x6F, 0x71, 0xFE, 0x10, 0x01}}, 1, 0, 0, true, 0},
        StreamCase{"value_equal_to_tag_is_a_value", {{0x10, 0x20, 0x20, 0x10}}, 0x20, 0x10, 0, true, 0},
        StreamCase{"restart_with_other_value_does_nothing", {{0xFF, 0x00, 0x10, 0x02}}, 2, 0, 0, true, 0}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(ReportStreamHandOver, RecordsAreHandedOnInStreamOrderWithTheirValues)
{
    Decoder d;
    d.link.sensor1 = 7; // readings are never reset: a frame may mix ages
    d.piece({0x20, 0x02, 0x30, 0x03, 0x40, 0x00, 0x60, 0xFF, 0x60, 0x00, 0xFF, 0xFF, 0x11, 0x10, 0x43});
    // The carried 0x43 takes the leading 0xFF as its value, giving 3 * 256 + 255 = 1023; read as a
    // tag, 0xFF would start a restart record instead.
    d.piece({0xFF, 0x50, 0x7F, 0x70, 0xFF});
    EXPECT_EQ(d.sink.log, (std::vector<std::string>{"frame 7 2 3 0", "eye 96 255", "eye 96 0", "restart",
                                                    "frame 272 2 3 1023", "eye 80 127", "eye 112 255"}));
    EXPECT_TRUE(d.link.streamAligned);
}

TEST(ReportStreamHandOver, NinetyNineBytesAndACarriedOneMakeFiftyRecords)
{
    Decoder d;
    d.piece({0x40});
    // The 0x10 looks like a sensor 1 tag but completes the carried 0x40, hence the first frame
    // ends in 16. The 49 pairs after it bring the piece to 99 bytes.
    Bytes piece{0x10};
    for (int i = 0; i < 49; ++i) {
        piece.push_back(0x40);
        piece.push_back(static_cast<uint8_t>(i));
    }
    ASSERT_EQ(piece.size(), 99u);
    d.piece(piece);
    EXPECT_EQ(d.sink.log.size(), 50u);
    EXPECT_EQ(d.sink.log.front(), "frame 0 0 0 16");
    EXPECT_EQ(d.sink.log.back(), "frame 0 0 0 48");
    EXPECT_TRUE(d.link.streamAligned);
}

TEST(ReportStreamHandOver, FailedReadEndsTheEventAndKeepsTheCarriedByte)
{
    Decoder d;
    d.piece({0x10});
    d.port.failReadAfter = 0;
    // Queued without decoding, so that the call below can be watched for the exception.
    d.port.queue({0x05, 0x20, 0x07});
    EXPECT_THROW(decodeReportStream(d.link, d.port, 3, d.sink), EComPort);
    EXPECT_FALSE(d.link.streamAligned);
    EXPECT_EQ(d.link.carriedByte, 0x10);
    EXPECT_EQ(d.link.sensor1, 0);
}

// However the line cuts the stream into events, the records handed on are
// the same as for the stream in one piece: carrying never loses, duplicates
// or shifts a byte.
TEST(ReportStreamHandOver, AnySplitOfTheStreamHandsOnTheSameRecords)
{
    // A fixed seed gives the same streams on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(20261222);
    const uint8_t alphabet[] = {0x10, 0x21, 0x32, 0x43, 0x40, 0x50, 0x60, 0x70, 0x99, 0x0F, 0xF0, 0x00, 0xFE, 0x14};
    for (int round = 0; round < 300; ++round) {
        Bytes stream(1 + random() % 95);
        for (uint8_t& b : stream)
            b = random() % 3 == 0 ? static_cast<uint8_t>(random()) : alphabet[random() % std::size(alphabet)];

        Decoder whole;
        whole.piece(stream);

        Decoder split;
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min<size_t>(1 + random() % 9, stream.size() - at);
            split.piece(Bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n)));
            at += n;
        }
        ASSERT_EQ(split.sink.log, whole.sink.log) << "round " << round;
        ASSERT_EQ(split.link.streamAligned, whole.link.streamAligned);
        // A sensor 1 record after the last frame leaves no trace in the log, so the reading is
        // compared as well.
        ASSERT_EQ(split.link.sensor1, whole.link.sensor1);
        if (!whole.link.streamAligned) {
            ASSERT_EQ(split.link.carriedByte, whole.link.carriedByte);
        }
    }
}

} // namespace
