#include "game/app/replay/api/input_span.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemlin::app {
namespace {

// The explorer written out from its description, step by step, as (keys, ticks, dx).
struct Step {
  std::vector<std::uint16_t> keys;
  std::uint64_t ticks;
  float dx;
};

std::vector<Step> Reference(std::uint64_t seed, std::uint64_t ticks) {
  std::uint64_t state = seed;
  auto draw = [&state]() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  std::vector<Step> out;
  std::uint64_t sum = 0;
  auto add = [&](std::vector<std::uint16_t> keys, std::uint64_t n, float dx) {
    if (sum == ticks) return;
    const std::uint64_t take = n < ticks - sum ? n : ticks - sum;
    out.push_back({keys, take, dx});
    sum += take;
  };
  const std::uint16_t W = 26, A = 4, D = 7, S = 22, Space = 44, Shift = 225;
  while (sum < ticks) {
    const std::uint64_t L = draw() % 161 + 32;
    const std::uint64_t M = draw() % 100;
    if (M <= 24) {
      add({W}, L, float(draw() % 49) * 0.0625f - 1.5f);
    } else if (M <= 49) {
      add({W, Shift}, L, float(draw() % 49) * 0.0625f - 1.5f);
    } else if (M <= 61) {
      add(draw() & 1 ? std::vector<std::uint16_t>{D, W} : std::vector<std::uint16_t>{A, W}, L, 0);
    } else if (M <= 73) {
      add({}, L / 4, float(draw() % 257) * 0.0625f - 8.0f);
    } else if (M <= 85) {
      add({W, Shift}, L / 2, 0);
      add({W, Space, Shift}, 2, 0);
      add({W, Shift}, 48, 0);
    } else if (M <= 92) {
      add({S}, L / 2, 0);
    } else {
      add({}, L / 2, 0);
    }
  }
  return out;
}

TEST(ExploreSpans, MatchTheReferenceAndAddUpExactly) {
  for (std::uint64_t seed : {0ull, 1ull, 42ull, 20261129ull, 0xffffffffffffffffull}) {
    for (std::uint64_t ticks : {0ull, 1ull, 33ull, 200ull, 5000ull, 100003ull}) {
      const std::vector<InputSpan> spans = ExploreSpans(seed, ticks);
      const std::vector<Step> expected = Reference(seed, ticks);
      ASSERT_EQ(spans.size(), expected.size()) << seed << " " << ticks;
      std::uint64_t sum = 0;
      for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].ticks, expected[i].ticks);
        EXPECT_EQ(spans[i].keys, expected[i].keys);
        EXPECT_EQ(spans[i].mouse_dx, expected[i].dx);
        EXPECT_EQ(spans[i].mouse_dy, 0.0f);
        EXPECT_FALSE(spans[i].pad.has_value());
        EXPECT_GE(spans[i].ticks, 1u);
        sum += spans[i].ticks;
      }
      EXPECT_EQ(sum, ticks) << seed;
      EXPECT_EQ(ExploreSpans(seed, ticks), spans);
    }
  }
  // Different seeds walk differently.
  EXPECT_NE(ExploreSpans(1, 1000), ExploreSpans(2, 1000));
}

TEST(ExploreSpans, ACountEndingInsideTheJumpCutsItShort) {
  // Find a seed whose first step is the run-and-jump sequence, then end inside the jump.
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    const std::vector<InputSpan> full = ExploreSpans(seed, 1000);
    if (full.size() < 3 || full[1].keys != std::vector<std::uint16_t>{26, 44, 225}) continue;
    const std::uint64_t cut = full[0].ticks + 1;
    const std::vector<InputSpan> spans = ExploreSpans(seed, cut);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1].ticks, 1u);
    EXPECT_EQ(spans[1].keys, full[1].keys);
    return;
  }
  FAIL() << "no seed below 1000 starts with a jump";
}

platform::InputFrame Frame(std::initializer_list<std::uint32_t> keys, float dx = 0) {
  platform::InputFrame f;
  for (std::uint32_t k : keys) f.keys_down[k / 64] |= 1ull << (k % 64);
  f.mouse_delta[0] = dx;
  return f;
}

TEST(RecordInputTick, RunsOfIdenticalTicks) {
  std::vector<InputSpan> spans;
  for (int i = 0; i < 3; ++i) RecordInputTick(spans, Frame({26}));
  RecordInputTick(spans, Frame({26}, 2.5f));
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].ticks, 3u);
  EXPECT_EQ(spans[0].keys, std::vector<std::uint16_t>{26});
  EXPECT_EQ(spans[1].ticks, 1u);
  EXPECT_EQ(spans[1].mouse_dx, 2.5f);

  // Any field starts a new span: keys, buttons (low five bits only), wheel, pad.
  spans.clear();
  platform::InputFrame f = Frame({4, 511});
  RecordInputTick(spans, f);
  f.buttons_down = 0xe0;  // bits above the five buttons are not recorded
  RecordInputTick(spans, f);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].keys, (std::vector<std::uint16_t>{4, 511}));
  f.buttons_down = 0x01;
  RecordInputTick(spans, f);
  f.pad_connected = true;
  RecordInputTick(spans, f);
  f.axes[5] = 0.5f;
  RecordInputTick(spans, f);
  f.pad_down = 8;
  RecordInputTick(spans, f);
  RecordInputTick(spans, f);
  f.keys_down[0] = 0;
  RecordInputTick(spans, f);
  ASSERT_EQ(spans.size(), 6u);
  EXPECT_EQ(spans[1].buttons, 1);
  EXPECT_EQ(*spans[2].pad, PadState{});
  EXPECT_EQ(spans[3].pad->axes[5], 0.5f);
  EXPECT_EQ(spans[4].pad->buttons, 8u);
  EXPECT_EQ(spans[4].ticks, 2u);
  EXPECT_EQ(spans[5].keys, std::vector<std::uint16_t>{511});
}

TEST(KeyNames, TableAndRefusals) {
  EXPECT_EQ(KeyCodeOfName("W"), 26);
  EXPECT_EQ(KeyCodeOfName("LeftShift"), 225);
  EXPECT_EQ(KeyCodeOfName("Return"), 40);
  EXPECT_EQ(KeyCodeOfName("w"), -1);
  EXPECT_EQ(KeyCodeOfName(""), -1);
}

}  // namespace
}  // namespace kemlin::app
