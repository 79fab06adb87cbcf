#pragma once
// What a COM name of the port list stands for, in words a helper can match
// with the adapter in hand: its stable name under /dev/serial/by-id (which
// names the maker, the model and the serial number) and its device node.
#include <string>

// `device` as the port list has it. A path under `byIdFolder` is shown as it
// is; another node is shown with the by-id link that leads to it, when one
// does ("usb-FTDI_… (/dev/ttyUSB0)"). Only links are read; no device is opened.
std::string portDescription(const std::string& device, const std::string& byIdFolder = "/dev/serial/by-id");
