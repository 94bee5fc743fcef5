#include "engine/platform/api/window.h"

#include <gtest/gtest.h>

namespace kemlin::platform {
namespace {

TEST(NullWindow, PumpsNoEventsAndKeepsTheLevels) {
  InputFrame frame;
  frame.keys_down[0] = 0b1010;
  frame.keys_pressed[0] = 0b10;
  frame.keys_released[1] = 1;
  frame.mouse_delta[0] = 3;
  frame.mouse_position[1] = 40;
  frame.wheel = 2;
  frame.buttons_down = 1;
  frame.buttons_pressed = 1;
  frame.pad_pressed = 4;
  frame.quit = true;
  frame.focused = false;

  InputFrame expected = frame;
  ClearPerTick(expected);
  expected.quit = false;

  Window& window = NullWindow();
  window.Pump(frame);
  EXPECT_TRUE(frame == expected) << "edges, deltas and quit cleared; levels kept";
  window.Pump(frame);
  EXPECT_TRUE(frame == expected) << "a second pump finds nothing either";
  EXPECT_EQ(&NullWindow(), &window) << "one per process";
}

TEST(NullWindow, HasNoDisplayAndIgnoresRequests) {
  Window& window = NullWindow();
  window.SetRelativeMouse(true);
  window.Hide();
  EXPECT_EQ(window.PixelSize().width, 0);
  EXPECT_EQ(window.PixelSize().height, 0);
  EXPECT_EQ(window.Native().kind, NativeKind::None);
  EXPECT_EQ(window.RefreshRate(), 0.0);
  EXPECT_EQ(window.DisplayScale(), 1.0f);
  EXPECT_FALSE(window.IsMinimized());
}

}  // namespace
}  // namespace kemlin::platform
