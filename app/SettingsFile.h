#pragma once
// The settings file: thirteen lines of text beside the executable. Splitting,
// joining, reading and the safe replace on save; no widgets here, the window
// moves values between its controls and these lines.
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingsTable.h"
#include "platform/files/AtomicFile.h"

// Line ends on reading: CR LF, a lone CR and a lone LF. A line end after the
// last line gives one more, empty line, and it is kept so that a save writes it
// back. No bytes at all is one empty line.
std::vector<std::string> splitSettingsText(const std::string& bytes);

// CR LF between lines, nothing after the last one.
std::string joinSettingsLines(const std::vector<std::string>& lines);

// Line `line` (counted from 1) of `lines`; a line the file does not have reads
// as an empty one.
const std::string& settingsLineAt(const std::vector<std::string>& lines, int line);

// The whole file, split into lines. Throws std::runtime_error
// "Cannot open file <path>" when it cannot be opened for reading (a folder
// included), "Stream read error" when reading fails.
std::vector<std::string> loadSettingsFile(const std::string& path);

// Writes `lines` joined by CR LF so that the file at `path` is never lost
// (replaceFileAtomically, whose errors it throws).
void saveSettingsFile(const std::string& path, const std::vector<std::string>& lines,
                      const FileWriteFunction& write = systemWrite);

// The thirteen settings as a save writes them.
struct SettingsValues {
    std::string portLine; // the selected port's text, empty when none
    std::string modeLine; // "MODE1" or "MODE2"
    // Lines 3 to 13, in the order of settingsTable. Number fields are saved as they
    // read, so these may lie outside the field's range.
    std::array<int32_t, settingsNumberCount> numbers{};
};

// What a save writes of the record: the port's name, the mode's file text
// and the numbers, walking settingsTable.
SettingsValues settingsValuesOf(const SettingsRecord& record);

// The lines a save writes: `previous` made at least 13 lines long, its first
// 13 replaced by the settings, later lines kept unchanged. Numbers in decimal:
// "-" for negative values, no "+", no leading zeros.
std::vector<std::string> settingsLinesForSave(std::vector<std::string> previous, const SettingsValues& values);

// What lines 1 to 13 do to the settings, in file order.
struct SettingsToApply {
    // Line 1: the entry of the port list to select, -1 for none; empty when
    // the selection stays as it is.
    std::optional<int> portIndex;
    // Line 2: 1 for the mode's first file text ("MODE1", position mode), 2
    // for its second ("MODE2"); empty: unchanged.
    std::optional<int> mode;
    // Lines 3 to 13 up to the first that does not convert, each limited to its
    // setting's range, in the order of settingsTable.
    std::vector<int32_t> numbers;
    // The text of that first numeric line that does not convert, if any: the
    // apply ends with its conversion error, later settings keep their values.
    std::optional<std::string> unconvertible;
};

// Line 1 names an entry of `portList` exactly (whole, case-sensitive): that
// entry. Otherwise "COM1" .. "COM4" select the entry at that position, whatever
// its text, or none when the list is shorter; any other text changes nothing.
std::optional<int> portIndexForLine(const std::string& line, const std::vector<std::string>& portList);

SettingsToApply settingsToApply(const std::vector<std::string>& lines, const std::vector<std::string>& portList);

// `v` moved to the nearest end of lo..hi when outside it.
int32_t limitTo(int64_t v, int32_t lo, int32_t hi);
