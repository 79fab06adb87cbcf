#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace devsim {

struct Options {
    std::string programDir; // empty: no port map is written
    std::string portName = "COM1";
    uint8_t version = 0x13;
    int replyDelayMs = 2;
    std::optional<std::array<int, 4>> sensors; // fixed readings instead of the moving head
    double sweepSeconds = 20.0;
    double blinkEverySeconds = 0.0; // 0: no blinks
    bool logFrames = false;
    bool logTx = false;

    std::vector<uint8_t> send;
    bool sendNow = false;
    bool silent = false;
    bool wrongReply = false;
    bool splitHandshake = false;
    bool wrongAck = false;
    int flood = 0; // 0: none
    std::optional<long> restartAfter;
    bool noise = false;
    bool splitRecords = false;
    std::optional<long> hangupAfter;
    std::optional<long> comeBackAfterMs; // with hangupAfter: come back on a new line instead of exiting
    std::optional<long> frames;
    bool commands = false; // read commands from standard input
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Command { Run, Help };

// Throws UsageError with a message that names the offending option.
Command parseOptions(int argc, char** argv, Options& options);

std::string helpText();

} // namespace devsim
