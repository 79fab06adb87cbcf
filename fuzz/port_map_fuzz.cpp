// The port map parser against a model written from the map's rules: lines end
// at LF (a CR before it is dropped); blank lines and lines that begin with "#"
// are ignored; every other line is COMn=/absolute/device/path with n from 1 to
// 16 written without leading zeros, each n once. The first line that breaks a
// rule is the error, naming the file and the line and quoting its beginning.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/Models.h"
#include "platform/serial/EComPort.h"
#include "platform/serial/PortMap.h"

namespace {

const std::string MapPath = "/opt/nalvero/nalvero.ports";

struct Outcome {
    std::vector<PortEntry> entries;
    size_t badLine = 0; // 0: none
    std::string badText;
};

bool blank(const std::string& line)
{
    return line.find_first_not_of(" \t") == std::string::npos;
}

// n for "COMn" with n from 1 to 16, written as std::to_string writes it.
std::optional<int> comNumber(const std::string& name)
{
    for (int n = 1; n <= 16; ++n)
        if (name == "COM" + std::to_string(n))
            return n;
    return std::nullopt;
}

Outcome modelMap(const std::string& text)
{
    Outcome out;
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    std::vector<bool> used(17, false);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (blank(l) || l[0] == '#')
            continue;
        const size_t eq = l.find('=');
        const std::optional<int> n = eq == std::string::npos ? std::nullopt : comNumber(l.substr(0, eq));
        const std::string device = eq == std::string::npos ? "" : l.substr(eq + 1);
        if (!n || device.empty() || device[0] != '/' || used[*n]) {
            out.badLine = i + 1;
            out.badText = l;
            return out;
        }
        used[*n] = true;
        out.entries.push_back({l.substr(0, eq), device});
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Outcome expected = modelMap(text);
    try {
        const std::vector<PortEntry> entries = parsePortMap(text, MapPath);
        CHECK(expected.badLine == 0);
        CHECK(entries == expected.entries);
    } catch (const EComPort& e) {
        CHECK(expected.badLine != 0);
        CHECK(e.errorNumber() == EINVAL);
        const std::string message = e.what();
        const std::string place = "EnumPorts function failed (win error code: 22)\nBłąd w pliku " + MapPath
                                  + ", wiersz " + std::to_string(expected.badLine) + ": \""
                                  + model::excerpt(expected.badText) + "\" (";
        CHECK(message.rfind(place, 0) == 0);
        // The quoted line never makes the message long, whatever the line.
        CHECK(message.size() <= place.size() + 100);
    }
    return 0;
}
