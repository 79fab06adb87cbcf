#pragma once
// The window's link components (the serial port ComPort1, the watcher of a
// device that went away, the watchdog timer Timer1), made by the program entry,
// or by a test that runs a real line, and handed to the window, which sets them
// up as designed. They must outlive the window.
#include "platform/serial/PortWatcher.h"
#include "platform/serial/TComPort.h"
#include "platform/widgets/WindowTimer.h"

struct LinkParts {
    TComPort port;
    PortWatcher watcher;
    TTimer watchdog;
};
