/*
 * Produces the list of COM names and their device nodes from one of two sources. listPorts picks
 * the source: an existing map file goes through readPortMap to parsePortMap, otherwise
 * machinePorts asks Qt and nameMachinePorts sorts and numbers the result. The two are not merged,
 * and a map that exists but is faulty throws instead of falling back to the machine's ports. The
 * failures raised here share one step text and differ in their error number and advice.
 */
#include "platform/serial/PortMap.h"

#include "platform/files/SmallFile.h"
#include "platform/serial/EComPort.h"
#include "platform/serial/PortName.h"
#include "platform/text/QuotedText.h"

#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr const char* kEnumStep = "EnumPorts function failed";

[[noreturn]] void malformed(const std::string& path, size_t lineNumber, const std::string& line,
                            const std::string& reason)
{
    throw EComPort(kEnumStep, EINVAL,
                   "Błąd w pliku " + path + ", wiersz " + std::to_string(lineNumber) + ": \"" + quotedExcerpt(line)
                       + "\" (" + reason + ").");
}

bool isBlank(const std::string& line)
{
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

} // namespace

std::vector<PortEntry> parsePortMap(const std::string& text, const std::string& path)
{
    std::vector<PortEntry> entries;
    // Holds the line that defined each port, indexed by the port number itself, hence the extra
    // element; 0 means not yet defined, as lines count from 1.
    std::vector<size_t> definedAt(kMaxPortNumber + 1, 0);

    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Steps over the newline. For a last line without one, end is text.size(), so start passes
        // it and the loop stops.
        start = end + 1;
        ++lineNumber;

        // Files with CRLF line ends are accepted: the carriage return would otherwise become part
        // of the device path.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An empty line counts as blank, so line[0] is read only when there is a character. A "#"
        // after leading spaces does not start a comment.
        if (isBlank(line) || line[0] == '#')
            continue;

        // Splits at the first "=", so a device path may itself contain one. Neither side is
        // trimmed: a space before the "=" makes the name malformed.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            malformed(path, lineNumber, line, "oczekiwano COMn=/ścieżka/urządzenia");
        const std::string name = line.substr(0, eq);
        const std::string device = line.substr(eq + 1);

        const int n = canonicalPortNumber(name);
        // canonicalPortNumber tells a wrong form (0) from a number out of range (-1). Both must be
        // turned away before n is used as an index below.
        if (n == 0)
            malformed(path, lineNumber, line, "oczekiwano COMn=/ścieżka/urządzenia");
        if (n < 0)
            malformed(path, lineNumber, line, "numer portu spoza zakresu 1..16");
        if (device.empty() || device[0] != '/')
            malformed(path, lineNumber, line, "ścieżka urządzenia musi być bezwzględna");
        if (definedAt[n] != 0)
            malformed(path, lineNumber, line, "port " + name + " jest już w wierszu " + std::to_string(definedAt[n]));

        definedAt[n] = lineNumber;
        entries.push_back({name, device});
    }
    return entries;
}

std::vector<PortEntry> readPortMap(const std::string& path)
{
    const SmallFile file = readSmallFile(path);
    // The two groups differ only in their advice; the error number comes from the read in both.
    switch (file.problem) {
    case SmallFile::Problem::None:
        break;
    case SmallFile::Problem::TooLarge:
        throw EComPort(kEnumStep, file.error,
                       "Plik " + path + " jest za duży (ponad " + smallFileLimitText() + "): to nie jest mapa portów.");
    case SmallFile::Problem::CannotOpen:
    case SmallFile::Problem::NotRegular:
    case SmallFile::Problem::ReadFailed:
        throw EComPort(kEnumStep, file.error, "Nie można odczytać pliku " + path + ".");
    }
    return parsePortMap(file.bytes, path);
}

bool naturalLess(const std::string& a, const std::string& b)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i;
            size_t je = j;
            while (ie < a.size() && isDigit(a[ie]))
                ++ie;
            while (je < b.size() && isDigit(b[je]))
                ++je;
            // Compare values without converting: drop leading zeros, then the
            // longer run is the larger number.
            size_t is = i;
            size_t js = j;
            while (is + 1 < ie && a[is] == '0')
                ++is;
            while (js + 1 < je && b[js] == '0')
                ++js;
            const size_t la = ie - is;
            const size_t lb = je - js;
            // Without leading zeros a longer run is a larger number: in "ttyS2" and "ttyS10" the
            // lengths are 1 and 2, so ttyS2 comes first. Runs of any length compare without
            // overflow.
            if (la != lb)
                return la < lb;
            const int c = a.compare(is, la, b, js, lb);
            if (c != 0)
                return c < 0;
            // Equal values may have runs of different length, as "01" and "1", so each index moves
            // past its own run.
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name has run out here, so the one with nothing left comes first: "ttyS" before "ttyS1".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Equal by value ("ttyS01" and "ttyS1"): fall back to plain order so the
    // order stays strict.
    return a < b;
}

bool isUsbAdapter(const MachinePort& port)
{
    return port.hasVendorId || port.portName.rfind("ttyUSB", 0) == 0 || port.portName.rfind("ttyACM", 0) == 0;
}

std::vector<PortEntry> nameMachinePorts(std::vector<MachinePort> ports)
{
    // With ttyS0, ttyUSB1 and ttyUSB0 the order becomes ttyUSB0, ttyUSB1, ttyS0, which are then
    // named COM1, COM2 and COM3. The names follow from this order, so plugging in an adapter can
    // shift those after it.
    std::stable_sort(ports.begin(), ports.end(), [](const MachinePort& a, const MachinePort& b) {
        const bool usbA = isUsbAdapter(a);
        const bool usbB = isUsbAdapter(b);
        if (usbA != usbB)
            return usbA;
        return naturalLess(a.portName, b.portName);
    });
    std::vector<PortEntry> entries;
    for (const MachinePort& port : ports) {
        // Ports beyond the sixteenth are dropped; as USB adapters sort first, the others are the
        // first to go.
        if (entries.size() == kMaxPortNumber)
            break;
        entries.push_back({comPortName(static_cast<int>(entries.size()) + 1), port.device});
    }
    return entries;
}

std::vector<PortEntry> machinePorts()
{
    std::vector<MachinePort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back(
            {info.portName().toStdString(), info.systemLocation().toStdString(), info.hasVendorIdentifier()});
    return nameMachinePorts(std::move(ports));
}

std::vector<PortEntry> listPorts(const std::string& portMapPath)
{
    if (portMapPath.empty())
        return machinePorts();
    struct stat st {};
    if (::stat(portMapPath.c_str(), &st) == 0)
        return readPortMap(portMapPath);
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    // A folder on the way that cannot be searched is not "no file".
    if (error != ENOENT && error != ENOTDIR)
        throw EComPort(kEnumStep, error, "Nie można odczytać pliku " + portMapPath + ".");
    return machinePorts();
}
