#include "game/app/tools/internal/input_feed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "engine/input/api/actions.h"

namespace kemlin::app::tools {
namespace {

bool Bit(const platform::KeySet& keys, std::uint32_t code) { return platform::KeyBit(keys, code); }

std::shared_ptr<const Replay> Scenario(std::vector<InputSpan> spans) {
  auto replay = std::make_shared<Replay>();
  replay->input = std::move(spans);
  return replay;
}

TEST(InputFeed, EdgesFollowTheSpans) {
  InputSpan w{2, {26}, 0, 3.5f, 0, 0, std::nullopt};
  InputSpan w_space{1, {26, 44}, 1, 0, 0, 1, std::nullopt};
  InputSpan same{1, {26, 44}, 1, 0, 0, 1, std::nullopt};
  InputSpan pad{1, {}, 0, 0, 0, 0, PadState{{0.5f, 0, 0, 0, 0, -1}, 6}};
  InputFeed feed(Scenario({w, w_space, same, pad}));

  platform::InputFrame f = feed.Next();
  EXPECT_TRUE(Bit(f.keys_down, 26));
  EXPECT_TRUE(Bit(f.keys_pressed, 26));
  EXPECT_EQ(f.mouse_delta[0], 3.5f);
  EXPECT_TRUE(f.focused);
  EXPECT_FALSE(f.quit);

  f = feed.Next();  // the same span: held, no edge, the motion again
  EXPECT_TRUE(Bit(f.keys_down, 26));
  EXPECT_FALSE(Bit(f.keys_pressed, 26));
  EXPECT_EQ(f.mouse_delta[0], 3.5f);

  f = feed.Next();  // Space joins: only Space is pressed
  EXPECT_TRUE(Bit(f.keys_pressed, 44));
  EXPECT_FALSE(Bit(f.keys_pressed, 26));
  EXPECT_EQ(f.buttons_down, 1);
  EXPECT_EQ(f.buttons_pressed, 1);
  EXPECT_EQ(f.mouse_delta[0], 0.0f);
  EXPECT_EQ(f.wheel, 1.0f);

  f = feed.Next();  // identical span: no edges
  EXPECT_EQ(f.keys_pressed, platform::KeySet{});
  EXPECT_EQ(f.keys_released, platform::KeySet{});
  EXPECT_EQ(f.buttons_pressed, 0);

  f = feed.Next();  // the pad span releases keys and buttons, connects a pad
  EXPECT_TRUE(Bit(f.keys_released, 26));
  EXPECT_TRUE(Bit(f.keys_released, 44));
  EXPECT_EQ(f.buttons_released, 1);
  EXPECT_TRUE(f.pad_connected);
  EXPECT_EQ(f.pad_down, 6u);
  EXPECT_EQ(f.pad_pressed, 6u);
  EXPECT_EQ(f.axes[0], 0.5f);

  f = feed.Next();  // past the end: releases the pad, no pad
  EXPECT_FALSE(f.pad_connected);
  EXPECT_EQ(f.pad_released, 6u);
  EXPECT_EQ(f.axes[0], 0.0f);
  f = feed.Next();  // idle: no edges at all
  platform::InputFrame idle;
  idle.focused = true;
  EXPECT_EQ(f, idle);
}

TEST(InputFeed, ZeroTicksFeedOnceAndRecordingGivesTheSpansBack) {
  InputSpan zero{0, {4}, 0, 0, 0, 0, std::nullopt};
  InputFeed once(Scenario({zero, InputSpan{1, {7}, 0, 0, 0, 0, std::nullopt}}));
  EXPECT_TRUE(Bit(once.Next().keys_down, 4));
  EXPECT_TRUE(Bit(once.Next().keys_down, 7));

  const std::vector<InputSpan> spans = {InputSpan{3, {26}, 2, 1.5f, -1, 0, std::nullopt},
                                        InputSpan{2, {26}, 2, 1.5f, -1, 0, std::nullopt},
                                        InputSpan{1, {}, 0, 0, 0, 0, PadState{{1, 0, 0, 0, 0, 0}, 1}}};
  InputFeed feed(Scenario(spans));
  std::vector<InputSpan> recorded;
  for (int i = 0; i < 8; ++i) RecordInputTick(recorded, feed.Next());
  // Identical neighbours merge; the run past the input adds one idle span.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0], (InputSpan{5, {26}, 2, 1.5f, -1, 0, std::nullopt}));
  EXPECT_EQ(recorded[1], spans[2]);
  EXPECT_EQ(recorded[2], (InputSpan{2, {}, 0, 0, 0, 0, std::nullopt}));
}

std::uint8_t ActionId(std::string_view name) {
  for (std::uint32_t id = 0; id < input::kMaxActions; ++id) {
    if (input::ActionName(static_cast<std::uint8_t>(id)) == name) return static_cast<std::uint8_t>(id);
  }
  ADD_FAILURE() << "no action " << name;
  return 0;
}

// Levels per tick as the platform would pump them; edges come from the tick before.
std::vector<platform::InputFrame> LiveFrames() {
  std::vector<platform::InputFrame> frames;
  platform::InputFrame before;
  for (std::uint32_t tick = 0; tick < 80; ++tick) {
    platform::InputFrame f;
    auto key = [&](std::uint32_t code) { f.keys_down[code / 64] |= std::uint64_t{1} << (code % 64); };
    if (tick == 3) key(44);                      // a one-tick jump, then buffered
    if (tick >= 4 && tick < 12) key(26);         // forward held
    if (tick >= 6 && tick < 10) key(225);        // sprint held alongside
    if (tick >= 7 && tick < 11) f.buttons_down |= 1u << 3;  // side button: the chord
    if (tick == 8) f.wheel = 1.0f;               // wheel under the chord
    if (tick == 9) f.buttons_down |= 1u << 1;    // chorded button
    if (tick >= 4 && tick < 6) f.mouse_delta[0] = 2.5f;
    if (tick >= 14 && tick < 78) {
      f.pad_connected = true;
      if (tick >= 14 && tick < 33) f.pad_down = 1u << 2;  // a tap: 19 ticks
      if (tick >= 40 && tick < 68) f.pad_down = 1u << 2;  // a hold: 28 ticks
      if (tick >= 20 && tick < 30) f.axes[0] = 0.75f;
    }
    for (std::size_t w = 0; w < f.keys_down.size(); ++w) {
      f.keys_pressed[w] = f.keys_down[w] & ~before.keys_down[w];
      f.keys_released[w] = before.keys_down[w] & ~f.keys_down[w];
    }
    f.buttons_pressed = static_cast<std::uint8_t>(f.buttons_down & ~before.buttons_down);
    f.buttons_released = static_cast<std::uint8_t>(before.buttons_down & ~f.buttons_down);
    f.pad_pressed = f.pad_down & ~before.pad_down;
    f.pad_released = before.pad_down & ~f.pad_down;
    frames.push_back(f);
    before = f;
  }
  return frames;
}

TEST(InputFeed, ReplayFileGivesTheLiveActionsTickByTick) {
  const std::vector<platform::InputFrame> live = LiveFrames();
  Replay recorded;
  recorded.name = "actions";
  for (const platform::InputFrame& f : live) RecordInputTick(recorded.input, f);
  kecs::result<Replay> parsed = ParseReplay(FormatReplay(recorded));
  ASSERT_TRUE(parsed) << parsed.error();
  InputFeed feed(std::make_shared<const Replay>(parsed.value()));

  const input::ActionMap& map = input::GetActionMap();
  input::Triggers live_triggers;
  input::Triggers replay_triggers;
  input::ActionState live_state;
  input::ActionState replay_state;
  std::uint32_t seen_down = 0;
  std::uint32_t seen_buffered = 0;
  bool chord_value = false;
  for (std::size_t tick = 0; tick < live.size(); ++tick) {
    input::EvaluateActions(live_state, map, live[tick], 1, live_triggers, 1.0f / 64.0f);
    input::EvaluateActions(replay_state, map, feed.Next(), 1, replay_triggers, 1.0f / 64.0f);
    EXPECT_EQ(replay_state.values, live_state.values) << tick;
    EXPECT_EQ(replay_state.down, live_state.down) << tick;
    EXPECT_EQ(replay_state.pressed, live_state.pressed) << tick;
    EXPECT_EQ(replay_state.released, live_state.released) << tick;
    EXPECT_EQ(replay_state.buffered, live_state.buffered) << tick;
    EXPECT_EQ(replay_state.sequence, live_state.sequence) << tick;
    EXPECT_EQ(replay_state.device, live_state.device) << tick;
    seen_down |= live_state.down;
    seen_buffered |= live_state.buffered & ~live_state.down;
    chord_value = chord_value || live_state.values[ActionId("SensitivityStep")].x != 0.0f;
  }
  // The script reaches every kind of trigger it claims to.
  for (std::string_view name : {"Jump", "Sprint", "Reload", "Interact", "SensitivityHold", "InvertLookToggle"}) {
    EXPECT_NE(seen_down & (1u << ActionId(name)), 0u) << name;
  }
  EXPECT_NE(seen_buffered & (1u << ActionId("Jump")), 0u);
  EXPECT_TRUE(chord_value);
}

}  // namespace
}  // namespace kemlin::app::tools
