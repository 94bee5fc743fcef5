#pragma once

// Which device the player is using: keyboard and mouse (0) or gamepad (1), judged from
// one tick's input frame and the device chosen the tick before.

#include <cstdint>

#include "engine/platform/api/input.h"

namespace kemlin::input {

inline constexpr std::uint8_t kKeyboardMouse = 0;
inline constexpr std::uint8_t kGamepad = 1;

// Keys and buttons count only on the tick they go down; mouse motion counts from
// |dx| + |dy| of 4, sticks and triggers from 0.35. Only one kind active: that device;
// both or neither: `previous`. No gamepad connected: keyboard and mouse.
std::uint8_t DetectInputDevice(std::uint8_t previous, const platform::InputFrame& frame);

}  // namespace kemlin::input
