#include "engine/input/api/device.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kemlin::input {
namespace {

using platform::InputFrame;

TEST(DetectInputDevice, ActivityTable) {
  struct Case {
    const char* what;
    std::function<void(InputFrame&)> input;
    std::uint8_t previous;
    std::uint8_t want;
  };
  const std::vector<Case> cases = {
      {"nothing, no pad: keyboard and mouse", [](InputFrame&) {}, kGamepad, kKeyboardMouse},
      {"nothing, pad connected: previous", [](InputFrame& f) { f.pad_connected = true; }, kGamepad, kGamepad},
      {"mouse moved 4.0", [](InputFrame& f) { f.pad_connected = true, f.mouse_delta[0] = 1.5f, f.mouse_delta[1] = -2.5f; },
       kGamepad, kKeyboardMouse},
      {"mouse moved 3.99", [](InputFrame& f) { f.pad_connected = true, f.mouse_delta[0] = 3.99f; }, kGamepad, kGamepad},
      {"wheel", [](InputFrame& f) { f.pad_connected = true, f.wheel = -1; }, kGamepad, kKeyboardMouse},
      {"mouse button pressed", [](InputFrame& f) { f.pad_connected = true, f.buttons_pressed = 4; }, kGamepad,
       kKeyboardMouse},
      {"key held only: no activity", [](InputFrame& f) { f.pad_connected = true, f.keys_down[0] = 1 << 26; }, kGamepad,
       kGamepad},
      {"key pressed", [](InputFrame& f) { f.pad_connected = true, f.keys_pressed[3] = 1; }, kGamepad, kKeyboardMouse},
      {"stick at 0.35", [](InputFrame& f) { f.pad_connected = true, f.axes[2] = -0.35f; }, kKeyboardMouse, kGamepad},
      {"stick length 0.35 over two axes", [](InputFrame& f) { f.pad_connected = true, f.axes[0] = 0.21f, f.axes[1] = 0.28f; },
       kKeyboardMouse, kGamepad},
      {"trigger at 0.34", [](InputFrame& f) { f.pad_connected = true, f.axes[4] = 0.34f; }, kKeyboardMouse,
       kKeyboardMouse},
      {"trigger at 0.35", [](InputFrame& f) { f.pad_connected = true, f.axes[5] = 0.35f; }, kKeyboardMouse, kGamepad},
      {"pad button pressed", [](InputFrame& f) { f.pad_connected = true, f.pad_pressed = 1u << 31; }, kKeyboardMouse,
       kGamepad},
      {"pad held only", [](InputFrame& f) { f.pad_connected = true, f.pad_down = 1; }, kKeyboardMouse, kKeyboardMouse},
      {"key and stick together: previous", [](InputFrame& f) { f.pad_connected = true, f.keys_pressed[0] = 1, f.axes[0] = 1; },
       kGamepad, kGamepad},
      {"stick without a pad", [](InputFrame& f) { f.axes[0] = 1; }, kGamepad, kKeyboardMouse},
  };
  for (const Case& c : cases) {
    InputFrame frame;
    c.input(frame);
    EXPECT_EQ(DetectInputDevice(c.previous, frame), c.want) << c.what;
  }
}

TEST(DetectInputDevice, HeldKeyLosesToTheStickFromTheSecondTick) {
  InputFrame first;
  first.pad_connected = true;
  first.keys_pressed[0] = 1;
  first.keys_down[0] = 1;
  first.axes[0] = 0.5f;
  InputFrame second = first;
  second.keys_pressed[0] = 0;
  std::uint8_t device = DetectInputDevice(kKeyboardMouse, first);
  EXPECT_EQ(device, kKeyboardMouse);
  device = DetectInputDevice(device, second);
  EXPECT_EQ(device, kGamepad);
}

}  // namespace
}  // namespace kemlin::input
