#pragma once
// Records every pointer injection call, in order.
#include <cstdint>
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
    void mouse_event(uint32_t flags, int32_t dx, int32_t dy) override { calls.push_back({flags, dx, dy}); }
};
