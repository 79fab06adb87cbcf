/*
 * Turns the settings file's bytes into lines and back, and those lines into setting values and
 * back. On the way in, loadSettingsFile yields lines and settingsToApply works out what they
 * change, leaving the change itself to its caller. On the way out, settingsValuesOf reads a
 * record, settingsLinesForSave lays its values over the earlier lines, and saveSettingsFile writes
 * them. Both ways walk settingsTable, so a number's slot is its table index less
 * firstNumberSetting.
 */
#include "app/SettingsFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "platform/files/SmallFile.h"
#include "platform/text/IntegerText.h"

std::vector<std::string> splitSettingsText(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            // A moved-from string has unspecified content, so it is emptied before it collects the
            // next line.
            line.clear();
            // CR LF counts as one line end: "a\r\nb" gives "a" and "b" with no empty line between.
            // The size test comes first because a CR may be the last byte.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            line.push_back(c);
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

std::string joinSettingsLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

const std::string& settingsLineAt(const std::vector<std::string>& lines, int line)
{
    // Static because a reference to it is returned. The other return refers into `lines`, so it is
    // valid only while that vector is unchanged.
    static const std::string missing;
    if (line < 1 || static_cast<size_t>(line) > lines.size())
        return missing;
    return lines[static_cast<size_t>(line) - 1];
}

std::vector<std::string> loadSettingsFile(const std::string& path)
{
    const SmallFile file = readSmallFile(path);
    switch (file.problem) {
    case SmallFile::Problem::None:
        break;
    case SmallFile::Problem::CannotOpen:
    case SmallFile::Problem::NotRegular: // a folder, FIFO or device is no settings file
        throw std::runtime_error("Cannot open file " + path);
    case SmallFile::Problem::TooLarge:
        throw std::runtime_error("Plik " + path + " jest za duży (ponad " + smallFileLimitText()
                                 + "): to nie jest plik ustawień.");
    case SmallFile::Problem::ReadFailed:
        throw std::runtime_error("Stream read error");
    }
    return splitSettingsText(file.bytes);
}

void saveSettingsFile(const std::string& path, const std::vector<std::string>& lines, const FileWriteFunction& write)
{
    replaceFileAtomically(path, joinSettingsLines(lines), write);
}

std::vector<std::string> settingsLinesForSave(std::vector<std::string> previous, const SettingsValues& values)
{
    // Only ever grows, so a longer file keeps its tail. Without it the indexing by s.line below
    // could run past the end.
    if (previous.size() < static_cast<size_t>(settingsLineCount))
        previous.resize(static_cast<size_t>(settingsLineCount));
    for (size_t i = 0; i < settingsTable.size(); ++i) {
        const Setting& s = settingsTable[i];
        std::string& line = previous[static_cast<size_t>(s.line) - 1];
        switch (s.kind) {
        case SettingKind::Port:
            line = values.portLine;
            break;
        case SettingKind::Mode:
            line = values.modeLine;
            break;
        case SettingKind::NumberField:
        case SettingKind::Slider:
            line = std::to_string(values.numbers[i - firstNumberSetting]);
            break;
        }
    }
    return previous;
}

SettingsValues settingsValuesOf(const SettingsRecord& record)
{
    SettingsValues values;
    for (size_t i = 0; i < settingsTable.size(); ++i) {
        const Setting& s = settingsTable[i];
        switch (s.kind) {
        case SettingKind::Port:
            values.portLine = record.*s.portMember;
            break;
        case SettingKind::Mode:
            values.modeLine = record.pointer.*s.modeMember == s.modes[0] ? s.modeTexts[0] : s.modeTexts[1];
            break;
        case SettingKind::NumberField:
        case SettingKind::Slider:
            values.numbers[i - firstNumberSetting] = recordNumber(record, s);
            break;
        }
    }
    return values;
}

std::optional<int> portIndexForLine(const std::string& line, const std::vector<std::string>& portList)
{
    // An exact name wins over the position rule: in a list of COM3, COM1 the line "COM1" gives 1,
    // not 0.
    const auto named = std::find(portList.begin(), portList.end(), line);
    if (named != portList.end())
        return static_cast<int>(named - portList.begin());
    // The position rule of files written when the list held COM1..COM4 only.
    for (int n = 1; n <= 4; ++n) {
        // With a list of COM5, COM7, "COM2" gives 1, which is COM7, and "COM3" gives -1.
        if (line == "COM" + std::to_string(n))
            return static_cast<int>(portList.size()) >= n ? n - 1 : -1;
    }
    return std::nullopt;
}

SettingsToApply settingsToApply(const std::vector<std::string>& lines, const std::vector<std::string>& portList)
{
    SettingsToApply apply;
    for (const Setting& s : settingsTable) {
        const std::string& text = settingsLineAt(lines, s.line);
        switch (s.kind) {
        case SettingKind::Port:
            apply.portIndex = portIndexForLine(text, portList);
            break;
        case SettingKind::Mode:
            for (size_t m = 0; m < s.modeTexts.size(); ++m) {
                if (text == s.modeTexts[m])
                    apply.mode = static_cast<int>(m) + 1;
            }
            break;
        case SettingKind::NumberField:
        case SettingKind::Slider: {
            int32_t value = 0;
            if (!TryStrToInt(text, value)) {
                // The table is in file order, so port, mode and the numbers already converted stay
                // in the result.
                apply.unconvertible = text;
                return apply;
            }
            // A TB_Speed line of 40 becomes 22, the slider's maximum.
            apply.numbers.push_back(limitTo(value, s.min, s.max));
            break;
        }
        }
    }
    return apply;
}

int32_t limitTo(int64_t v, int32_t lo, int32_t hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    // The cast loses nothing: v now lies within lo..hi, both 32-bit. This relies on lo <= hi.
    return static_cast<int32_t>(v);
}
