#include "engine/input/api/device.h"

#include <cmath>

namespace kemlin::input {
namespace {

constexpr float kMouseActivity = 4.0f;
constexpr float kPadActivity = 0.35f;

bool KeyboardMouseActive(const platform::InputFrame& frame) {
  for (const std::uint64_t word : frame.keys_pressed) {
    if (word != 0) return true;
  }
  return frame.buttons_pressed != 0 || frame.wheel != 0.0f ||
         std::fabs(frame.mouse_delta[0]) + std::fabs(frame.mouse_delta[1]) >= kMouseActivity;
}

bool PadActive(const platform::InputFrame& frame) {
  const float left = std::sqrt(frame.axes[0] * frame.axes[0] + frame.axes[1] * frame.axes[1]);
  const float right = std::sqrt(frame.axes[2] * frame.axes[2] + frame.axes[3] * frame.axes[3]);
  return frame.pad_pressed != 0 || left >= kPadActivity || right >= kPadActivity || frame.axes[4] >= kPadActivity ||
         frame.axes[5] >= kPadActivity;
}

}  // namespace

std::uint8_t DetectInputDevice(std::uint8_t previous, const platform::InputFrame& frame) {
  const bool keyboard_mouse = KeyboardMouseActive(frame);
  if (!frame.pad_connected) return kKeyboardMouse;
  const bool pad = PadActive(frame);
  if (pad && !keyboard_mouse) return kGamepad;
  if (keyboard_mouse && !pad) return kKeyboardMouse;
  return previous;
}

}  // namespace kemlin::input
