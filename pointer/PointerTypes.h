#pragma once
// Values shared by the pointer modes and the window that drives them.
#include <cstdint>

// `pointerX`, `pointerY`: the last absolute position in position mode, the
// last relative step in direction mode. 32767 at start and whenever position
// mode becomes selected (the window does that reset).
struct PointerState {
    static constexpr int32_t Reset = 32767;
    int32_t pointerX = Reset;
    int32_t pointerY = Reset;
    bool operator==(const PointerState&) const = default;
};

// One call of MouseInjector::mouse_event.
struct MouseCall {
    uint32_t flags = 0;
    int32_t dx = 0;
    int32_t dy = 0;
    bool operator==(const MouseCall&) const = default;
};

// What a mode does with one estimate: the new pointer values and the one move
// that follows them.
struct PointerStep {
    PointerState pointer;
    MouseCall move;
    bool operator==(const PointerStep&) const = default;
};
