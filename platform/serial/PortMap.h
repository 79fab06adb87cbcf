#pragma once
// Which device node each COM name stands for.
//
// The port map beside the executable ("COMn=/absolute/device/path" lines, n from
// 1 to 16, blank lines and "#" comments ignored) is the whole port list when it
// exists. Without it the machine's serial ports are named COM1, COM2, ... with
// USB adapters first, as those are what the device is normally plugged into.
#include <string>
#include <vector>

struct PortEntry {
    std::string name;   // "COM1" .. "COM16"
    std::string device; // absolute path of the device node

    bool operator==(const PortEntry&) const = default;
};

// The entries of the map file in file order. A malformed line, or a file that
// exists but cannot be read, throws EComPort("EnumPorts function failed", ...)
// with a line naming the file (and the line).
std::vector<PortEntry> readPortMap(const std::string& path);

// The parser behind readPortMap; `path` only names the file in messages.
std::vector<PortEntry> parsePortMap(const std::string& text, const std::string& path);

// One serial port as the system lists it.
struct MachinePort {
    std::string portName;     // "ttyUSB0", "ttyS4"
    std::string device;       // "/dev/ttyUSB0"
    bool hasVendorId = false; // the system knows a USB vendor for it
};

// ttyUSB*, ttyACM*, or a port with a USB vendor id.
bool isUsbAdapter(const MachinePort& port);

// COM names for the machine's ports: USB adapters first, then the others, each
// group in natural order of the port name (ttyS2 before ttyS10); at most 16.
std::vector<PortEntry> nameMachinePorts(std::vector<MachinePort> ports);

// "Natural" order: runs of digits compare by their value.
bool naturalLess(const std::string& a, const std::string& b);

// The machine's serial ports (QSerialPortInfo), named by nameMachinePorts.
// Listing opens no device.
std::vector<PortEntry> machinePorts();

// The map when the file exists, else machinePorts().
std::vector<PortEntry> listPorts(const std::string& portMapPath);
