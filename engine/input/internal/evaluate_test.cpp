#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/input/api/actions.h"
#include "engine/input/internal/actions_generated.h"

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

// A map of two contexts (priorities 10 and 0) that both bind key 4, and a plain wheel
// binding beside a chorded one.
ActionMap CraftedMap(bool blocks_lower) {
  namespace fb = ::flatbuffers;
  fb::FlatBufferBuilder b;
  const std::vector<std::uint8_t> chord = {10};
  std::vector<fb::Offset<config::BindingDef>> low = {
      config::CreateBindingDef(b, 3, 4),                                          // Jump on key 4
      config::CreateBindingDef(b, 5, 5),                                          // Crouch on key 5
      config::CreateBindingDef(b, 11, 0, 18),                                     // wheel, plain
      config::CreateBindingDef(b, 10, 0, 4),                                      // mouse 4 holds
      config::CreateBindingDef(b, 12, 0, 18, 255, 255, 0, 0, 0, 0.5f, b.CreateVector(chord))};  // wheel, chorded
  std::vector<fb::Offset<config::BindingDef>> high = {config::CreateBindingDef(b, 4, 4)};  // Sprint on key 4
  const std::vector<fb::Offset<config::ContextDef>> contexts = {
      config::CreateContextDef(b, 0, 0, false, b.CreateVector(low)),
      config::CreateContextDef(b, 1, 10, blocks_lower, b.CreateVector(high))};
  const std::vector<fb::Offset<config::ActionDef>> actions = {config::CreateActionDef(b, 11, 1),
                                                              config::CreateActionDef(b, 12, 1)};
  config::FinishActionMapDefBuffer(b, config::CreateActionMapDef(b, b.CreateVector(actions), b.CreateVector(contexts)));
  ActionMap map;
  std::string error;
  EXPECT_TRUE(ParseActionMap(b.GetBufferPointer(), b.GetSize(), map, error)) << error;
  return map;
}

TEST(EvaluateActions, ContextGatesAndChordedSources) {
  for (const bool blocks : {false, true}) {
    const ActionMap map = CraftedMap(blocks);
    ASSERT_EQ(map.binding_count, 6u);
    ASSERT_EQ(map.bindings[0].action, static_cast<std::uint8_t>(Action::Sprint));  // priority 10 first
    Triggers triggers;
    ActionState state;
    InputFrame keys = Keys({4, 5});
    EvaluateActions(state, map, keys, 3, triggers, kDt);
    EXPECT_NE(state.down & Bit(Action::Sprint), 0u) << blocks;
    EXPECT_EQ(state.down & Bit(Action::Jump), 0u) << "shadowed by the higher context";
    EXPECT_EQ(triggers.hold_time[1], 0.0f);
    EXPECT_EQ(triggers.active[1], 0);
    // Crouch's key is bound only below: blocks_lower silences it too.
    EXPECT_EQ((state.down & Bit(Action::Crouch)) != 0, !blocks) << blocks;
    // Only the lower context enabled: key 4 is Jump again.
    EvaluateActions(state, map, keys, 1, triggers, kDt);
    EXPECT_NE(state.down & Bit(Action::Jump), 0u);
  }
  const ActionMap map = CraftedMap(false);
  Triggers triggers;
  ActionState state;
  InputFrame wheel;
  wheel.wheel = 3;
  EvaluateActions(state, map, wheel, 1, triggers, kDt);
  EXPECT_EQ(state.values[11], (ActionValue{3, 0}));  // plain binding contributes
  EXPECT_EQ(state.down & Bit(Action::KeyLook), 0u);
  wheel.buttons_down = 1u << 3;
  EvaluateActions(state, map, wheel, 1, triggers, kDt);
  EXPECT_EQ(state.values[11], (ActionValue{0, 0}));  // the chorded binding took the wheel
  EXPECT_EQ(state.values[12], (ActionValue{3, 0}));
}

}  // namespace
}  // namespace kemlin::input
