#include "engine/platform/api/input.h"

#include <gtest/gtest.h>

#include <vector>

namespace kemlin::platform {
namespace {

InputFrame Pumped(std::uint32_t pressed_key, float dx, std::uint8_t button_pressed) {
  InputFrame frame;
  if (pressed_key != 0) {
    frame.keys_pressed[pressed_key / 64] |= std::uint64_t{1} << (pressed_key % 64);
    frame.keys_down[pressed_key / 64] |= std::uint64_t{1} << (pressed_key % 64);
  }
  frame.mouse_delta[0] = dx;
  frame.mouse_position[0] = 10 * dx;
  frame.wheel = dx / 2;
  frame.buttons_pressed = button_pressed;
  frame.buttons_down = button_pressed;
  return frame;
}

// Runs the host's step: pump, ticks, pump; returns the frames the ticks saw.
std::vector<InputFrame> Step(InputFrame& accumulated, const InputFrame& before, int ticks, const InputFrame& after,
                             const Cursor& cursor) {
  std::vector<InputFrame> seen;
  MergePumped(accumulated, before);
  for (int t = 0; t < ticks; ++t) {
    seen.push_back(TickFrame(accumulated, cursor));
    ClearPerTick(accumulated);
  }
  MergePumped(accumulated, after);
  return seen;
}

TEST(Input, EdgesReachExactlyOneTick) {
  constexpr std::uint32_t kW = 26;
  constexpr std::uint32_t kD = 7;
  InputFrame accumulated;
  const Cursor hidden_cursor;

  // A step without ticks keeps its edges and motion for the next step's first tick.
  EXPECT_TRUE(Step(accumulated, Pumped(kW, 2, 1), 0, Pumped(kD, 3, 0), hidden_cursor).empty());
  const std::vector<InputFrame> seen = Step(accumulated, Pumped(0, 1, 0), 3, Pumped(0, 0, 0), hidden_cursor);
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_TRUE(KeyBit(seen[0].keys_pressed, kW));
  EXPECT_TRUE(KeyBit(seen[0].keys_pressed, kD));
  EXPECT_EQ(seen[0].mouse_delta[0], 6.0F);
  EXPECT_EQ(seen[0].wheel, 3.0F);
  EXPECT_EQ(seen[0].buttons_pressed, 1);
  for (std::size_t t = 1; t < seen.size(); ++t) {
    EXPECT_FALSE(KeyBit(seen[t].keys_pressed, kW)) << t;
    EXPECT_EQ(seen[t].mouse_delta[0], 0.0F) << t;
    EXPECT_EQ(seen[t].buttons_pressed, 0) << t;
    EXPECT_EQ(seen[t].mouse_position[0], seen[0].mouse_position[0]) << t;  // levels stay
  }
}

TEST(Input, AnInterfaceOwningThePointerHidesTheMouse) {
  InputFrame accumulated;
  Cursor cursor;
  cursor.visible = true;
  const std::vector<InputFrame> seen = Step(accumulated, Pumped(26, 4, 2), 1, Pumped(0, 0, 0), cursor);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].mouse_delta[0], 0.0F);
  EXPECT_EQ(seen[0].wheel, 0.0F);
  EXPECT_EQ(seen[0].buttons_down, 0);
  EXPECT_EQ(seen[0].buttons_pressed, 0);
  EXPECT_TRUE(KeyBit(seen[0].keys_pressed, 26));     // keys still reach the game
  EXPECT_EQ(seen[0].mouse_position[0], 40.0F);       // and so does the pointer's position

  const InputFrame after = Pumped(0, 5, 4);
  UpdateCursor(cursor, after);
  EXPECT_EQ(cursor.x, 50.0F);
  EXPECT_EQ(cursor.buttons, 4);
  EXPECT_EQ(cursor.wheel, 2.5F);
  EXPECT_TRUE(cursor.visible);

  EXPECT_FALSE(RelativeMouseWanted(true, false));
  EXPECT_TRUE(RelativeMouseWanted(false, false));
  EXPECT_FALSE(RelativeMouseWanted(false, true));
}

TEST(Input, QuitOrEscapeEndTheRun) {
  InputFrame accumulated;
  InputFrame pumped;
  EXPECT_FALSE(WantsQuit(accumulated, pumped));
  pumped.quit = true;
  MergePumped(accumulated, pumped);
  pumped.quit = false;
  MergePumped(accumulated, pumped);
  EXPECT_TRUE(accumulated.quit);  // kept once set
  EXPECT_TRUE(WantsQuit(accumulated, pumped));

  InputFrame fresh;
  const InputFrame escape = Pumped(kEscapeScancode, 0, 0);
  EXPECT_TRUE(WantsQuit(fresh, escape));
  // Escape merely held from an earlier step does not end it again.
  InputFrame held;
  held.keys_down = escape.keys_down;
  EXPECT_FALSE(WantsQuit(fresh, held));
}

}  // namespace
}  // namespace kemlin::platform
