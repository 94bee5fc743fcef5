#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/input/api/actions.h"

namespace kemlin::input {
namespace {

using platform::InputFrame;
constexpr float kDt = 1.0f / 64.0f;
constexpr std::uint32_t Bit(Action a) { return 1u << static_cast<std::uint32_t>(a); }
ActionValue ValueOf(const ActionState& s, Action a) { return s.values[static_cast<std::size_t>(a)]; }

void SetKey(platform::KeySet& keys, std::uint32_t code) { keys[code / 64] |= std::uint64_t{1} << (code % 64); }

// Scripted frames through the built-in map, one evaluation per frame.
struct Script {
  Triggers triggers;
  ActionState state;
  ActionState Step(const InputFrame& frame, std::uint32_t mask = 1) {
    EvaluateActions(state, GetActionMap(), frame, mask, triggers, kDt);
    return state;
  }
};

InputFrame Keys(std::initializer_list<std::uint32_t> codes) {
  InputFrame f;
  for (std::uint32_t c : codes) SetKey(f.keys_down, c);
  return f;
}

TEST(EvaluateActions, MovementKeysSticksAndTriggers) {
  struct Case {
    const char* what;
    InputFrame frame;
    Action action;
    ActionValue want;
    bool down;
  };
  InputFrame stick_small;
  stick_small.axes[0] = 0.1f;
  InputFrame stick_forward;
  stick_forward.axes[1] = -1.0f;
  InputFrame trigger_low;
  trigger_low.axes[5] = 0.4f;
  InputFrame trigger_high;
  trigger_high.axes[5] = 0.6f;
  const std::vector<Case> cases = {
      {"W and D", Keys({26, 7}), Action::Move, {1, 1}, true},
      {"W and S", Keys({26, 22}), Action::Move, {0, 0}, true},
      {"A", Keys({4}), Action::Move, {-1, 0}, true},
      {"Up arrow", Keys({82}), Action::KeyLook, {0, -1}, true},
      {"stick in the dead zone", stick_small, Action::Move, {0, 0}, false},
      {"stick forward", stick_forward, Action::Move, {0, 1}, true},
      {"trigger 0.4", trigger_low, Action::Fire, {0, 0}, false},
      {"trigger 0.6", trigger_high, Action::Fire, {1, 0}, true},
  };
  for (const Case& c : cases) {
    Script s;
    const ActionState state = s.Step(c.frame);
    EXPECT_EQ(ValueOf(state, c.action), c.want) << c.what;
    EXPECT_EQ((state.down & Bit(c.action)) != 0, c.down) << c.what;
  }
  Script s;
  InputFrame right;
  right.axes[2] = 0.55f * 0.6f;
  right.axes[3] = 0.55f * 0.8f;
  const ActionValue turn = ValueOf(s.Step(right), Action::Turn);
  EXPECT_NEAR(std::sqrt(turn.x * turn.x + turn.y * turn.y), 0.25f, 1e-5f);
  EXPECT_NEAR(turn.x / turn.y, 0.75f, 1e-5f);
}

// West face button (pad button 2) held for `ticks` ticks then released; the ticks on which
// Reload and Interact fired (1-based; the release tick is ticks + 1).
void HoldWest(int ticks, std::vector<int>& reload, std::vector<int>& interact) {
  Script s;
  for (int tick = 1; tick <= ticks + 1; ++tick) {
    InputFrame f;
    f.pad_connected = true;
    if (tick <= ticks) f.pad_down = 1u << 2;
    if (tick == 1) f.pad_pressed = 1u << 2;
    if (tick == ticks + 1) f.pad_released = 1u << 2;
    const ActionState state = s.Step(f);
    if ((state.down & Bit(Action::Reload)) != 0) reload.push_back(tick);
    if ((state.down & Bit(Action::Interact)) != 0) interact.push_back(tick);
  }
}

TEST(EvaluateActions, TapAndHoldOnOneButton) {
  for (int held : {19, 20, 25, 26, 28}) {
    std::vector<int> reload;
    std::vector<int> interact;
    HoldWest(held, reload, interact);
    if (held == 19) {
      EXPECT_EQ(reload, std::vector<int>{20});
      EXPECT_TRUE(interact.empty());
    } else if (held < 26) {
      EXPECT_TRUE(reload.empty()) << held;
      EXPECT_TRUE(interact.empty()) << held;
    } else {
      EXPECT_TRUE(reload.empty()) << held;
      std::vector<int> want;
      for (int t = 26; t <= held; ++t) want.push_back(t);
      EXPECT_EQ(interact, want) << held;
    }
  }
}

TEST(EvaluateActions, JumpStaysBufferedSixTicks) {
  Script s;
  InputFrame press = Keys({44});
  SetKey(press.keys_pressed, 44);
  ActionState state = s.Step(press);
  EXPECT_NE(state.pressed & Bit(Action::Jump), 0u);
  EXPECT_NE(state.buffered & Bit(Action::Jump), 0u);
  for (int tick = 1; tick <= 6; ++tick) {
    state = s.Step(InputFrame{});
    EXPECT_NE(state.buffered & Bit(Action::Jump), 0u) << tick;
  }
  state = s.Step(InputFrame{});
  EXPECT_EQ(state.buffered & Bit(Action::Jump), 0u);
  EXPECT_EQ(state.sequence, 8u);
}

TEST(EvaluateActions, WheelStepsSensitivityOnlyWithTheSideButton) {
  Script s;
  InputFrame wheel;
  wheel.wheel = 2;
  ActionState state = s.Step(wheel);
  EXPECT_EQ(state.down & Bit(Action::SensitivityStep), 0u);
  wheel.buttons_down = 1u << 3;  // mouse button 4
  state = s.Step(wheel);
  EXPECT_EQ(ValueOf(state, Action::SensitivityStep), (ActionValue{2, 0}));
  InputFrame middle;
  middle.buttons_down = (1u << 3) | (1u << 1);
  middle.buttons_pressed = 1u << 1;
  state = s.Step(middle);
  EXPECT_NE(state.pressed & Bit(Action::InvertLookToggle), 0u);
  middle.buttons_pressed = 0;
  state = s.Step(middle);
  EXPECT_EQ(state.down & Bit(Action::InvertLookToggle), 0u);
}

TEST(EvaluateActions, DeviceAndMaskZero) {
  Script s;
  InputFrame stick;
  stick.pad_connected = true;
  stick.pad_layout = 1;
  stick.axes[0] = 0.5f;
  ActionState state = s.Step(stick);
  EXPECT_EQ(state.device, 1);
  EXPECT_EQ(state.pad_family, 1);
  state = s.Step(Keys({26}), 0);  // no context: nothing fires, Move is released
  EXPECT_EQ(state.down, 0u);
  EXPECT_NE(state.released & Bit(Action::Move), 0u);
}

}  // namespace
}  // namespace kemlin::input
