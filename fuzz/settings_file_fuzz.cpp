// The settings file, load and apply, against a model written from the file's
// rules, and the save that follows: its lines load back as they were written.
//
// Input: the first byte k; the port list is the k % 17 names COM1 .. COM16
// taken in the order of the next k bytes (the port map may list them in any
// order); the rest is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingsFile.h"
#include "fuzz/Models.h"

namespace {

// Lines end at CR LF, a lone CR or a lone LF; a line end after the last line
// gives one more, empty line.
std::vector<std::string> modelLines(const std::string& bytes)
{
    std::string unified;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue; // the LF that follows ends the line
        unified += bytes[i] == '\r' ? '\n' : bytes[i];
    }
    std::vector<std::string> lines(1);
    for (char c : unified) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

struct Range {
    int32_t min, max;
};
// Lines 3 to 13: six number fields, then the five sliders.
const Range Ranges[11] = {{0, 65535}, {0, 65535}, {0, 65535}, {0, 65535}, {0, 65535}, {0, 65535},
                          {1, 5000},  {2, 22},    {-2000, 0}, {1, 51},    {1, 250}};

std::vector<std::string> portListFrom(const uint8_t*& data, size_t& size)
{
    std::vector<std::string> all;
    for (int n = 1; n <= 16; ++n)
        all.push_back("COM" + std::to_string(n));
    std::vector<std::string> list;
    if (size == 0)
        return list;
    const size_t k = std::min<size_t>(*data % 17, size - 1);
    ++data, --size;
    for (size_t i = 0; i < k; ++i, ++data, --size) {
        const size_t pick = *data % all.size();
        list.push_back(all[pick]);
        all.erase(all.begin() + static_cast<long>(pick));
    }
    return list;
}

// The whole file read through a path, as start-up and the revert read it.
std::vector<std::string> loadThroughAFile(const std::string& bytes)
{
    const int fd = ::memfd_create("nalvero.cfg", MFD_CLOEXEC);
    CHECK(fd >= 0);
    CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    std::vector<std::string> lines = loadSettingsFile("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> ports = portListFrom(data, size);
    const std::string file(reinterpret_cast<const char*>(data), size);

    const std::vector<std::string> lines = splitSettingsText(file);
    CHECK(lines == modelLines(file));
    CHECK(loadThroughAFile(file) == lines);
    auto line = [&lines](size_t n) { return n <= lines.size() ? lines[n - 1] : std::string(); };

    const SettingsToApply apply = settingsToApply(lines, ports);

    // Line 1: an entry of the list by its exact name, else COM1..COM4 by
    // position, else nothing.
    std::optional<int> port;
    const auto named = std::find(ports.begin(), ports.end(), line(1));
    if (named != ports.end()) {
        port = static_cast<int>(named - ports.begin());
    } else if (line(1).size() == 4 && line(1).compare(0, 3, "COM") == 0 && line(1)[3] >= '1' && line(1)[3] <= '4') {
        const int n = line(1)[3] - '0';
        port = static_cast<int>(ports.size()) >= n ? n - 1 : -1;
    }
    CHECK(apply.portIndex == port);
    if (port && *port >= 0 && named != ports.end())
        CHECK(ports[static_cast<size_t>(*port)] == line(1));

    // Line 2.
    const std::optional<int> mode = line(2) == "MODE1"   ? std::optional<int>(1)
                                    : line(2) == "MODE2" ? std::optional<int>(2)
                                                         : std::nullopt;
    CHECK(apply.mode == mode);

    // Lines 3 to 13, up to the first that does not convert.
    std::vector<int32_t> numbers;
    std::optional<std::string> unconvertible;
    for (size_t i = 0; i < 11; ++i) {
        const std::optional<int32_t> v = model::integer(line(3 + i));
        if (!v) {
            unconvertible = line(3 + i);
            break;
        }
        numbers.push_back(std::clamp(*v, Ranges[i].min, Ranges[i].max));
    }
    CHECK(apply.numbers == numbers);
    CHECK(apply.unconvertible == unconvertible);

    // A save of what was applied over the designed values: the first 13 lines
    // as written, the later ones unchanged, and a load gives them back.
    SettingsValues values;
    values.portLine = port && *port >= 0 ? ports[static_cast<size_t>(*port)] : "";
    values.modeLine = mode == 2 ? "MODE2" : "MODE1";
    const int32_t designed[11] = {0, 0, 65535, 65535, 32767, 32767, 2500, 12, -1000, 26, 125};
    for (size_t i = 0; i < 11; ++i)
        values.numbers[i] = i < numbers.size() ? numbers[i] : designed[i];
    // The same values as the record holds them: each in its member.
    SettingsRecord record;
    record.port = values.portLine;
    record.pointer.mode = mode == 2 ? PointerMode::Direction : PointerMode::Position;
    int32_t* const members[11] = {&record.pointer.topLeftX,
                                  &record.pointer.topLeftY,
                                  &record.pointer.bottomRightX,
                                  &record.pointer.bottomRightY,
                                  &record.pointer.centreX,
                                  &record.pointer.centreY,
                                  &record.pointer.idleZone,
                                  &record.pointer.speed,
                                  &record.pointer.smoothing,
                                  &record.loopDelay,
                                  &record.eyeDelay};
    for (size_t i = 0; i < 11; ++i)
        *members[i] = values.numbers[i];
    const SettingsValues fromRecord = settingsValuesOf(record);
    CHECK(fromRecord.portLine == values.portLine && fromRecord.modeLine == values.modeLine);
    CHECK(fromRecord.numbers == values.numbers);
    const std::vector<std::string> saved = settingsLinesForSave(lines, values);
    CHECK(saved.size() == std::max<size_t>(lines.size(), 13));
    CHECK(saved[0] == values.portLine && saved[1] == values.modeLine);
    for (size_t i = 0; i < 11; ++i)
        CHECK(saved[2 + i] == std::to_string(values.numbers[i]));
    for (size_t i = 13; i < lines.size(); ++i)
        CHECK(saved[i] == lines[i]);
    const std::string written = joinSettingsLines(saved);
    // Lines that hold a line end of their own cannot come back whole; a file
    // that loaded into lines has none.
    CHECK(splitSettingsText(written) == saved);
    return 0;
}
