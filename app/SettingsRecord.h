#pragma once
// Rules of the settings record that do not need a widget.
#include <cstdint>

// The corner rule of one axis: the bottom-right value must be greater than the
// top-left one. Equal values count as a violation, so an empty calibration
// window is caught as well as an inverted one.
bool cornerRuleViolated(int32_t topLeft, int32_t bottomRight);

// What the window shows when the rule of an axis is violated.
inline constexpr char cornerMessageX[] = "DP-X powinien być większy niż GL-X!";
inline constexpr char cornerMessageY[] = "DP-Y powinien być większy niż GL-Y!";
