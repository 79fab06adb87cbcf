#pragma once
// Pointer injection. Plain C++ so that pointer control can be driven and
// recorded without a display; the XTest and uinput backends implement it.
// Calls reach the system in the order they are made. A backend failure is an
// exception that names the failing call.
#include <cstdint>

constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001;
constexpr uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
constexpr uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
constexpr uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
constexpr uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
constexpr uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

class MouseInjector {
public:
    virtual ~MouseInjector() = default;
    // With MOUSEEVENTF_ABSOLUTE, dx and dy are 0..65535 across the primary
    // screen; with MOUSEEVENTF_MOVE alone, a signed step (right and down
    // positive); the button forms pass 0 and act where the pointer is.
    virtual void mouse_event(uint32_t flags, int32_t dx, int32_t dy) = 0;

    // A thread without a Qt event loop that injects waits on the injector's
    // own connection too: for what waitFor() names, beside its own
    // descriptors, and calls ready() once that is ready. Switched on and off
    // while no other thread injects.
    struct Wait {
        int fd = -1;           // none when negative
        bool writable = false; // events wait for the connection to take them
    };
    virtual void watchedByCaller(bool /*watched*/) {}
    virtual Wait waitFor() const { return {}; }
    virtual void ready() {}
};
