#pragma once

// The names the replay file gives keys and mouse buttons.

#include <cstdint>
#include <string_view>

namespace kemlin::app {

struct KeyName {
  std::string_view name;
  std::uint16_t code;
};

inline constexpr KeyName kKeyNames[] = {
    {"A", 4},       {"D", 7},       {"E", 8},       {"R", 21},       {"S", 22},        {"W", 26},
    {"Return", 40}, {"Escape", 41}, {"Tab", 43},    {"Space", 44},   {"LeftCtrl", 224}, {"LeftShift", 225},
};

// Bit n of the mouse-button mask.
inline constexpr std::string_view kButtonNames[] = {"left", "middle", "right", "x1", "x2"};

}  // namespace kemlin::app
