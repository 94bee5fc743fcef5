#include "engine/platform/api/input.h"

namespace kemlin::platform {

void MergePumped(InputFrame& accumulated, const InputFrame& pumped) {
  InputFrame merged = pumped;
  for (std::size_t i = 0; i < merged.keys_pressed.size(); ++i) {
    merged.keys_pressed[i] |= accumulated.keys_pressed[i];
    merged.keys_released[i] |= accumulated.keys_released[i];
  }
  merged.buttons_pressed |= accumulated.buttons_pressed;
  merged.buttons_released |= accumulated.buttons_released;
  merged.pad_pressed |= accumulated.pad_pressed;
  merged.pad_released |= accumulated.pad_released;
  merged.mouse_delta[0] += accumulated.mouse_delta[0];
  merged.mouse_delta[1] += accumulated.mouse_delta[1];
  merged.wheel += accumulated.wheel;
  merged.quit = merged.quit || accumulated.quit;
  accumulated = merged;
}

void ClearPerTick(InputFrame& accumulated) {
  accumulated.keys_pressed = {};
  accumulated.keys_released = {};
  accumulated.mouse_delta[0] = accumulated.mouse_delta[1] = 0;
  accumulated.wheel = 0;
  accumulated.buttons_pressed = 0;
  accumulated.buttons_released = 0;
  accumulated.pad_pressed = 0;
  accumulated.pad_released = 0;
}

InputFrame TickFrame(const InputFrame& accumulated, const Cursor& cursor) {
  InputFrame frame = accumulated;
  if (cursor.visible) {
    frame.mouse_delta[0] = frame.mouse_delta[1] = 0;
    frame.wheel = 0;
    frame.buttons_down = 0;
    frame.buttons_pressed = 0;
    frame.buttons_released = 0;
  }
  return frame;
}

void UpdateCursor(Cursor& cursor, const InputFrame& pumped) {
  cursor.x = pumped.mouse_position[0];
  cursor.y = pumped.mouse_position[1];
  cursor.buttons = pumped.buttons_down;
  cursor.wheel = pumped.wheel;
}

bool WantsQuit(const InputFrame& accumulated, const InputFrame& pumped) {
  return accumulated.quit || KeyBit(pumped.keys_pressed, kEscapeScancode);
}

}  // namespace kemlin::platform
