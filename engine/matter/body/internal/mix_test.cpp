#include <gtest/gtest.h>

#include "engine/matter/body/api/body_module.h"
#include "engine/matter/body/api/body_state.h"
#include "engine/matter/body/internal/body_step.h"
#include "engine/matter/body/internal/kernels.h"

namespace kemlin::matter::body {
namespace {

MatterMix Mix(std::initializer_list<std::pair<std::uint16_t, std::int64_t>> parts, std::int64_t heat) {
  MatterMix mix;
  for (const auto& [matter, mass] : parts) {
    mix.matter[mix.count] = matter;
    mix.mass_mg[mix.count] = mass;
    ++mix.count;
  }
  mix.heat = heat;
  return mix;
}

TEST(MatterMixTest, AddMergesByMatterInArrivalOrder) {
  struct Case {
    const char* what;
    MatterMix into;
    MatterMix other;
    bool taken;
    MatterMix after;
  };
  const MatterMix full = Mix({{1, 10}, {2, 20}, {3, 30}, {4, 40}}, 7);
  const Case cases[] = {
      {"AB into BCD appends A, adds B", Mix({{2, 5}, {3, 6}, {4, 7}}, 100), Mix({{1, 1}, {2, 2}}, 3), true,
       Mix({{2, 7}, {3, 6}, {4, 7}, {1, 1}}, 103)},
      {"a fifth matter is refused, nothing changes", full, Mix({{5, 1}}, 9), false, full},
      {"a part of zero mass still takes a slot", Mix({{1, 5}}, 0), Mix({{2, 0}}, 0), true, Mix({{1, 5}, {2, 0}}, 0)},
      {"heat alone", Mix({{1, 5}}, 4), Mix({}, -9), true, Mix({{1, 5}}, -5)},
      {"into an empty mix", MatterMix{}, Mix({{3, 8}}, 1), true, Mix({{3, 8}}, 1)},
  };
  for (const Case& c : cases) {
    MatterMix mix = c.into;
    EXPECT_EQ(mix.Add(c.other), c.taken) << c.what;
    EXPECT_EQ(mix, c.after) << c.what;
  }
}

TEST(MatterMixTest, FreshRecordsHoldNoMatter) {
  const FreeBody body;
  EXPECT_EQ(body.mix.count, 0);
  for (std::uint16_t m : body.mix.matter) EXPECT_EQ(m, kNoMatter);
  EXPECT_EQ(body.tension_scale, 1.0);
  EXPECT_EQ(body.draw_matter, -1);
  EXPECT_EQ(Mix({{1, 3}, {2, 4}}, 0).Mass(), 7);
}

}  // namespace
}  // namespace kemlin::matter::body
