#pragma once

// The input of one tick and the pointer state user interfaces draw from. Both are plain
// records, copied whole; they hold no pointers.

#include <array>
#include <cstdint>

namespace kemlin::platform {

// 512 keys by SDL scancode: key n is bit n % 64 of word n / 64.
using KeySet = std::array<std::uint64_t, 8>;

inline constexpr std::uint32_t kKeyCount = 512;
inline constexpr std::uint32_t kEscapeScancode = 41;

constexpr bool KeyBit(const KeySet& keys, std::uint32_t key) {
  return key < kKeyCount && ((keys[key / 64] >> (key % 64)) & 1U) != 0;
}

// "Edge" and "delta" fields hold what happened since they were last cleared; the others
// hold the current state.
struct InputFrame {
  KeySet keys_down{};
  KeySet keys_pressed{};   // edge
  KeySet keys_released{};  // edge
  float mouse_delta[2] = {0, 0};     // delta: relative motion as SDL reports it
  float mouse_position[2] = {0, 0};  // pixels: window coordinates times the pixel density
  float wheel = 0;                   // delta: vertical wheel motion
  std::uint8_t buttons_down = 0;     // bit n: mouse button n + 1
  std::uint8_t buttons_pressed = 0;  // edge
  std::uint8_t buttons_released = 0; // edge
  bool quit = false;                 // edge
  bool focused = true;
  // Left x, left y, right x, right y, left trigger, right trigger; each in [-1, 1].
  float axes[6] = {0, 0, 0, 0, 0, 0};
  std::uint32_t pad_down = 0;      // bit n: SDL gamepad button n
  std::uint32_t pad_pressed = 0;   // edge
  std::uint32_t pad_released = 0;  // edge
  bool pad_connected = false;
  std::uint8_t pad_layout = 0;  // PadLayout

  // Field by field: the padding between fields holds nothing to compare.
  bool operator==(const InputFrame&) const = default;
};

enum class PadLayout : std::uint8_t { Other = 0, PlayStation = 1, NintendoSwitch = 2 };

struct Cursor {
  bool visible = false;  // a user interface owns the pointer
  std::uint8_t buttons = 0;
  float x = 0;
  float y = 0;
  float wheel = 0;  // wheel motion pumped during the last step
};

// How the host carries a step's pumped input into its ticks. Pumps run before and after
// a step's ticks; merging keeps the edges of a step that runs no tick.

// Edges OR-ed, motion and wheel added, quit kept once set, every level copied.
void MergePumped(InputFrame& accumulated, const InputFrame& pumped);
// Clears the edges, motion and wheel after they were handed to a tick.
void ClearPerTick(InputFrame& accumulated);
// The frame one tick sees: while a user interface owns the pointer the game sees no
// mouse motion, wheel or buttons.
InputFrame TickFrame(const InputFrame& accumulated, const Cursor& cursor);
// After a step's ticks: the pointer state interfaces draw from.
void UpdateCursor(Cursor& cursor, const InputFrame& pumped);
// The run ends on a quit request or a pressed Escape key.
bool WantsQuit(const InputFrame& accumulated, const InputFrame& pumped);
// Relative mouse mode follows the cursor: on while no interface owns the pointer, never
// for a hidden window.
constexpr bool RelativeMouseWanted(bool cursor_visible, bool window_hidden) {
  return !cursor_visible && !window_hidden;
}

}  // namespace kemlin::platform
