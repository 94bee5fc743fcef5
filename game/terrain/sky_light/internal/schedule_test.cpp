#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "game/terrain/sky_light/api/sky_light.h"

namespace kemlin::terrain::sky_light {
namespace {

constexpr float kDegree = 0.017453292f;

gpu::ClipmapConstants Clipmap(int ox = 0, int oz = 0) {
  gpu::ClipmapConstants c{};
  c.level_count = 5;
  for (auto& level : c.levels) level = gpu::ivec4{ox, oz, 0, 0};
  return c;
}

TEST(SunConstants, SectorsFollowTheAzimuth) {
  struct Case {
    Sun sun;
    std::uint32_t a0, a1;
    float t;
  };
  const Case cases[] = {
      {{1, 0, 0, true}, 7, 0, 0.5f},   // due +x
      {{0, 0, 1, true}, 1, 2, 0.5f},   // due +z
      {{-1, 0, 0, true}, 3, 4, 0.5f},  // due −x
      {{0, 0, -1, true}, 5, 6, 0.5f},  // due −z
  };
  for (const Case& c : cases) {
    const gpu::SkyLayer l = SunConstants(c.sun, 3 * kDegree, 1.0f);
    EXPECT_EQ(l.sun_a0, c.a0) << c.sun.x << "," << c.sun.z;
    EXPECT_EQ(l.sun_a1, c.a1) << c.sun.x << "," << c.sun.z;
    EXPECT_NEAR(l.sun_t, c.t, 1e-5f);
  }
}

TEST(SunConstants, ElevationSoftnessAndStrength) {
  EXPECT_FLOAT_EQ(SunConstants({0, 1, 0, true}, 3 * kDegree, 1).sun_q, 15.0f);
  EXPECT_EQ(SunConstants({1, 0, 0, true}, 3 * kDegree, 1).sun_q, 0.0f);
  EXPECT_EQ(SunConstants({0.6f, -0.8f, 0, true}, 3 * kDegree, 1).sun_q, 0.0f);

  const float h = std::sqrt(0.5f);
  EXPECT_FLOAT_EQ(SunConstants({h, h, 0, true}, 3 * kDegree, 1).sun_inv_soft, 2.0f);
  // On the horizon the width is taken at 0.005 rad: b = s × 15 / (2 √(0.005 × π/2)).
  const float s = 3 * kDegree;
  const float b = s * 15.0f / (2.0f * std::sqrt(0.005f * 1.5707964f));
  EXPECT_FLOAT_EQ(SunConstants({1, 0, 0, true}, s, 1).sun_inv_soft, 1.0f / b);

  EXPECT_EQ(SunConstants({h, h, 0, true}, s, 2.0f).sun_strength, 1.0f);
  EXPECT_EQ(SunConstants({h, h, 0, true}, s, -1.0f).sun_strength, 0.0f);
  EXPECT_EQ(SunConstants({h, h, 0, false}, s, 1.0f).sun_strength, 0.0f);  // no view yet
}

TEST(SunConstants, ANonFiniteDirectionIsTakenAsStraightUp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const gpu::SkyLayer l = SunConstants({nan, nan, nan, true}, nan, 1.0f);
  EXPECT_FLOAT_EQ(l.sun_q, 15.0f);
  EXPECT_LT(l.sun_a0, 8u);
  EXPECT_FALSE(std::isnan(l.sun_inv_soft));
}

TEST(SkyScheduler, AnUpdateTileQueuesItsNeighbourhoodOnce) {
  SkyScheduler s;
  const gpu::ClipmapConstants c = Clipmap();
  const gpu::UpdateTile tile{0, 64, 64, 0};
  s.budget = 1;
  s.Plan({&tile, 1}, c, 1);  // backlog: queued, nothing baked
  EXPECT_TRUE(s.out.empty());
  EXPECT_EQ(s.queue.size(), 9u);
  s.Plan({&tile, 1}, c, 1);  // the same tile again: its duplicates go
  EXPECT_EQ(s.queue.size(), 9u);
  // Nearest the window centre (124, 124) first: (72, 72) is 48 texels from it.
  s.Plan({}, c, 0);
  ASSERT_EQ(s.out.size(), 1u);
  EXPECT_EQ(s.out[0], (gpu::UpdateTile{0, 72, 72, 0}));
  EXPECT_EQ(s.queue.size(), 8u);
}

TEST(SkyScheduler, OrdersByLevelDistanceThenKeyAndDropsTilesOutsideTheWindow) {
  SkyScheduler s;
  gpu::ClipmapConstants c = Clipmap();
  c.level_count = 2;
  const std::vector<gpu::UpdateTile> updates{
      {1, 120, 120, 0},  // level 1 after every level-0 tile
      {0, 0, 0, 0},      // a corner: neighbours at −8 still overlap the window (x + 8 > −4)
      {2, 64, 64, 0},    // beyond level_count
      {0, 256, 0, 0},    // x ≥ 252: itself and its right column out
  };
  s.Plan(updates, c, 0);
  ASSERT_FALSE(s.out.empty());
  for (std::size_t i = 1; i < s.out.size(); ++i) EXPECT_LE(s.out[i - 1].level, s.out[i].level);
  for (const gpu::UpdateTile& t : s.out) {
    EXPECT_LT(t.level, 2u);
    EXPECT_LT(t.x, 252);
    EXPECT_GT(t.x + 8, -4);
  }
  std::size_t level0 = 0;
  for (const gpu::UpdateTile& t : s.out) level0 += t.level == 0 ? 1 : 0;
  // The corner keeps all nine (x, z ∈ {−8, 0, 8}); the right edge only x = 248 (three).
  EXPECT_EQ(level0, 12u);
  EXPECT_EQ(s.out.size(), 21u);
  // Ties at equal distance: the positive tile index before the negative one.
  const gpu::UpdateTile a{0, -8, 8, 0};
  const gpu::UpdateTile b{0, 8, -8, 0};
  SkyScheduler t;
  const std::vector<gpu::UpdateTile> two{a, b};
  const gpu::ClipmapConstants centred = Clipmap(-120, -120);  // both 128 from the centre
  t.Plan(two, centred, 0);
  std::vector<gpu::UpdateTile> equal;
  for (const gpu::UpdateTile& x : t.out) {
    if ((x.x == -8 && x.z == 8) || (x.x == 8 && x.z == -8)) equal.push_back(x);
  }
  ASSERT_EQ(equal.size(), 2u);
  EXPECT_EQ(equal[0], b);
}

TEST(SkyScheduler, BudgetZeroBakesTheWholeQueueAndABudgetKeepsTheRest) {
  std::vector<gpu::UpdateTile> updates;
  for (int x = 0; x < 256; x += 8) updates.push_back({0, x, 128, 0});
  SkyScheduler all;
  all.Plan(updates, Clipmap(), 0);
  EXPECT_EQ(all.out.size(), 33u * 3);  // columns −8 … 248 (256 is out), rows 120, 128, 136
  EXPECT_TRUE(all.queue.empty());

  SkyScheduler some;
  some.budget = 10;
  some.Plan(updates, Clipmap(), 0);
  EXPECT_EQ(some.out.size(), 10u);
  EXPECT_EQ(some.queue.size(), 89u);
  some.Plan({}, Clipmap(), 0);
  EXPECT_EQ(some.out.size(), 10u);
  EXPECT_EQ(some.queue.size(), 79u);
}

}  // namespace
}  // namespace kemlin::terrain::sky_light
