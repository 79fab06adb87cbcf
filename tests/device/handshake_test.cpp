/*
 * Drives the connection handshake one receive event at a time against a port held in memory, and
 * checks the step, the bytes written, the bytes left unread and the order of the callbacks. Step 0
 * looks for the reply 0x0F, step 1 takes a version byte, and step 2 waits for the acknowledgement
 * 0xF0. The version is answered with three bytes: zero, 52 minus the loop position, and the eye
 * position as it is. State lives in LinkState between calls, so a conversation may arrive split or
 * all at once.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "device/Link.h"
#include "tests/support/MemoryPort.h"

namespace {

// Writes each callback into one log, so a test can check their order as well as their number. The
// parameters are given as loop, then eye.
struct RecordingHandshake : HandshakeEvents {
    HandshakeParameters params{26, 125};
    std::vector<std::string> log;
    void showVersion(uint8_t v) override { log.push_back("version " + versionText(v)); }
    HandshakeParameters parameters() override
    {
        log.push_back("parameters");
        return params;
    }
    void handshakeComplete() override { log.push_back("complete"); }
};

using Bytes = std::vector<uint8_t>;

TEST(Routing, OverflowFirstThenHandshakeThenStream)
{
    // The limit is 100 bytes waiting: 99 still go to the handshake or the stream, while 100 are
    // discarded even with the handshake active, so the count has to be tested before the flag.
    struct Case {
        int count;
        bool active;
        RxRoute route;
    } cases[] = {
        {1, true, RxRoute::Handshake},       {99, true, RxRoute::Handshake}, {100, true, RxRoute::DiscardBoth},
        {1, false, RxRoute::Stream},         {99, false, RxRoute::Stream},   {100, false, RxRoute::DiscardBoth},
        {4096, false, RxRoute::DiscardBoth},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routeReceivedBytes(c.count, c.active), c.route) << c.count << " active " << c.active;
}

TEST(VersionText, MajorDotMinorWithoutLeadingZeros)
{
    EXPECT_EQ(versionText(0x13), "1.3");
    // The high four bits are the major number and the low four the minor, both in decimal: 0xA5
    // gives 10 and 5.
    EXPECT_EQ(versionText(0xA5), "10.5");
    EXPECT_EQ(versionText(0x00), "0.0");
    EXPECT_EQ(versionText(0xFF), "15.15");
}

// One event of the handshake: the step before, the bytes waiting (all of them
// counted), and what must follow.
struct StepCase {
    const char* name;
    uint8_t step;
    Bytes waiting;
    int loop;
    int eye;
    uint8_t nextStep;
    bool stillActive;
    Bytes sent;
    size_t leftInQueue;
    // Empty when the event must neither show a version nor ask for the parameters.
    std::optional<std::string> version;
};

class HandshakeStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(HandshakeStep, Transition)
{
    const StepCase& c = GetParam();
    LinkState link;
    link.handshakeActive = true;
    link.handshakeStep = c.step;
    link.streamAligned = false; // the acknowledgement must realign
    MemoryPort port;
    port.open = true;
    port.input.assign(c.waiting.begin(), c.waiting.end());
    RecordingHandshake events;
    events.params = {c.loop, c.eye};

    runHandshakeStep(link, port, static_cast<int>(c.waiting.size()), events);

    EXPECT_EQ(link.handshakeStep, c.nextStep);
    EXPECT_EQ(link.handshakeActive, c.stillActive);
    EXPECT_EQ(port.written, c.sent);
    EXPECT_EQ(port.input.size(), c.leftInQueue);
    std::vector<std::string> expected;
    // The version is shown before the parameters are asked for, and a step that does one must do
    // the other.
    if (c.version)
        expected = {"version " + *c.version, "parameters"};
    if (!c.stillActive) {
        expected.push_back("complete");
        EXPECT_TRUE(link.streamAligned);
    }
    EXPECT_EQ(events.log, expected);
}

// The loop byte runs against the position: 51 sends 52 - 51 = 1, and 1 sends 51 (0x33). In step 2
// just one byte is read, so reports right behind the acknowledgement stay queued for the stream.
// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HandshakeStep,
    ::testing::Values(
        StepCase{"reply_alone", 0, {0x0F}, 26, 125, 1, true, {}, 0, {}},
        StepCase{"other_byte_alone", 0, {0x0E}, 26, 125, 0, true, {}, 0, {}},
        StepCase{"reply_and_version", 0, {0x0F, 0x13}, 10, 125, 2, true, {0x00, 0x2A, 0x7D}, 0, "1.3"},
        StepCase{"default_position_sends_26", 0, {0x0F, 0x13}, 26, 125, 2, true, {0x00, 0x1A, 0x7D}, 0, "1.3"},
        StepCase{"noise_before_reply", 0, {0x55, 0x0F, 0x13}, 26, 125, 2, true, {0x00, 0x1A, 0x7D}, 0, "1.3"},
        StepCase{"version_then_reply", 0, {0x13, 0x0F}, 26, 125, 1, true, {}, 0, {}},
        StepCase{"neither", 0, {0x01, 0x02, 0x03}, 26, 125, 0, true, {}, 0, {}},
        StepCase{"extreme_positions", 0, {0x0F, 0x00}, 51, 250, 2, true, {0x00, 0x01, 0xFA}, 0, "0.0"},
        StepCase{"lowest_positions", 0, {0x0F, 0xA5}, 1, 1, 2, true, {0x00, 0x33, 0x01}, 0, "10.5"},
        // The version byte arriving on its own gets the same loop-delay byte as
        // above: 52 - 10, not the raw position 10.
        StepCase{"version_alone", 1, {0x13}, 10, 125, 2, true, {0x00, 0x2A, 0x7D}, 0, "1.3"},
        StepCase{"version_alone_any_value", 1, {0xF0}, 26, 125, 2, true, {0x00, 0x1A, 0x7D}, 0, "15.0"},
        StepCase{"two_bytes_in_step_1_read_nothing", 1, {0x13, 0xF0}, 26, 125, 0, true, {}, 2, {}},
        StepCase{"acknowledgement", 2, {0xF0}, 26, 125, 0, false, {}, 0, {}},
        StepCase{"acknowledgement_then_reports", 2, {0xF0, 0x10, 0x05}, 26, 125, 0, false, {}, 2, {}},
        StepCase{"wrong_acknowledgement", 2, {0x00}, 26, 125, 0, true, {}, 0, {}},
        StepCase{"wrong_acknowledgement_first", 2, {0x00, 0xF0}, 26, 125, 0, true, {}, 1, {}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(Handshake, StepOneLeavesBytesThatStepZeroThenExaminesWithNewOnes)
{
    LinkState link;
    link.handshakeActive = true;
    link.handshakeStep = 1;
    MemoryPort port;
    port.open = true;
    RecordingHandshake events;

    port.queue({0x0F, 0x13});
    runHandshakeStep(link, port, 2, events); // two at once in step 1: nothing read
    ASSERT_EQ(link.handshakeStep, 0);
    // Step 0 now sees 0x0F, 0x13, 0x0F, 0x14 and must take the version from the later pair, 1.4
    // and not 1.3, leaving nothing queued.
    port.queue({0x0F, 0x14}); // the next event counts all four
    runHandshakeStep(link, port, 4, events);
    EXPECT_EQ(link.handshakeStep, 2);
    EXPECT_EQ(events.log.front(), "version 1.4");
    EXPECT_TRUE(port.input.empty());
}

TEST(Handshake, FullConversationSplitByteByByte)
{
    LinkState link;
    link.handshakeActive = true;
    MemoryPort port;
    port.open = true;
    RecordingHandshake events;
    events.params = {40, 3};
    // One byte per event walks through all three steps: 0x0F leads to step 1, 0x21 is version 2.1
    // and sends the answer with 52 - 40 = 12, and 0xF0 completes.
    for (uint8_t b : {uint8_t{0x0F}, uint8_t{0x21}, uint8_t{0xF0}}) {
        port.queue({b});
        runHandshakeStep(link, port, 1, events);
    }
    EXPECT_FALSE(link.handshakeActive);
    EXPECT_EQ(port.written, (Bytes{0x00, 12, 3}));
    EXPECT_EQ(events.log, (std::vector<std::string>{"version 2.1", "parameters", "complete"}));
}

TEST(Handshake, WriteFailureEndsTheStepWithTheStepUnchanged)
{
    LinkState link;
    link.handshakeActive = true;
    MemoryPort port;
    port.open = true;
    port.failWrite = true;
    port.queue({0x0F, 0x13});
    RecordingHandshake events;
    // The step may advance only after the answer is written; otherwise the link would wait in step
    // 2 for an acknowledgement of bytes that never went out.
    EXPECT_THROW(runHandshakeStep(link, port, 2, events), EComPort);
    EXPECT_EQ(link.handshakeStep, 0);
    EXPECT_TRUE(link.handshakeActive);
}

TEST(Handshake, ReadFailurePropagatesBeforeAnyChange)
{
    LinkState link;
    link.handshakeActive = true;
    link.handshakeStep = 2;
    MemoryPort port;
    port.open = true;
    // The very first read fails, so the waiting 0xF0 must not count as an acknowledgement: the
    // step stays 2 and no callback runs.
    port.failReadAfter = 0;
    port.queue({0xF0});
    RecordingHandshake events;
    EXPECT_THROW(runHandshakeStep(link, port, 1, events), EComPort);
    EXPECT_EQ(link.handshakeStep, 2);
    EXPECT_TRUE(link.handshakeActive);
    EXPECT_TRUE(events.log.empty());
}

} // namespace
