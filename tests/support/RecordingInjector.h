#pragma once
// Records every pointer injection call, in order.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/input/MouseEvent.h"

class RecordingInjector : public MouseInjector {
public:
    struct Call {
        uint32_t flags;
        int32_t dx;
        int32_t dy;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    // The index of the call that throws, as a failing backend does; -1 never.
    // The failed call is not recorded: it did not reach the system.
    int failAt = -1;
    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override
    {
        if (static_cast<int>(calls.size()) == failAt)
            throw std::runtime_error("mouse_event failed");
        calls.push_back({flags, dx, dy});
    }
};
