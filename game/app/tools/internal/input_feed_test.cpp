#include "game/app/tools/internal/input_feed.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

}  // namespace
}  // namespace kemlin::app::tools
