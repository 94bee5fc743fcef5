#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "engine/surface/internal/map.h"

namespace kemlin::surface::detail {
namespace {

// The built-in rates: fade times of 600, 900, 7200 and 60 s, 2 mm/h drain, 20 mm capacity.
SurfaceRates BuiltIn() { return {1.f / 600, 1.f / 900, 1.f / 7200, 1.f / 60, 2.f, 20.f, 0.3f}; }

// The stored value of one texel, 0 where no tile is resident.
std::int32_t Cell(const Map& map, int layer, std::int64_t tx, std::int64_t tz) {
  const tiles::TileCoord tile{static_cast<std::int32_t>(std::floor(tx / 32.0)),
                              static_cast<std::int32_t>(std::floor(tz / 32.0))};
  return map.field().ReadCell(0, tile, static_cast<int>(tx - tile.x * 32), static_cast<int>(tz - tile.y * 32), layer);
}

SurfaceSplat Paint(double x, double z, float radius, int layer, SplatOp op, float amount, float hardness = 1) {
  SurfaceSplat s;
  s.x = x;
  s.z = z;
  s.radius_m = radius;
  s.hardness = hardness;
  s.ops[static_cast<std::size_t>(layer)] = static_cast<std::uint8_t>(op);
  s.amounts[static_cast<std::size_t>(layer)] = amount;
  return s;
}

std::map<std::uint64_t, std::vector<std::uint8_t>> Tiles(const Map& map) {
  std::map<std::uint64_t, std::vector<std::uint8_t>> out;
  map.field().ForEachTile(0, [&](std::uint64_t key, std::span<const std::uint8_t> bytes) {
    out[key].assign(bytes.begin(), bytes.end());
  });
  return out;
}

TEST(SurfaceSteps, BuiltInRatesGiveTheDocumentedSteps) {
  const Steps steps = StepsOf(BuiltIn(), 0.5f);
  EXPECT_EQ(steps.mark[0], 435);
  EXPECT_EQ(steps.mark[1], 290);
  EXPECT_EQ(steps.mark[2], 36);
  EXPECT_EQ(steps.mark[3], 4352);
  EXPECT_EQ(steps.drain, 2);
  SurfaceRates odd{};
  odd.wet_per_s = std::nanf("");
  odd.snow_per_s = -1;
  odd.burnt_per_s = 1e9f;
  const Steps bad = StepsOf(odd, 0.5f);
  EXPECT_EQ(bad.mark[0], 0);
  EXPECT_EQ(bad.mark[1], 0);
  EXPECT_EQ(bad.mark[2], kFull);
  EXPECT_EQ(bad.drain, 0);
}

TEST(SurfaceMap, SplatBudgetAppliesTheFirstInSortOrderAndDefersTheRest) {
  Map map({});
  for (int i = 299; i >= 0; --i) map.Splat(Paint(i * 2.0, 0.25, 0.3f, kWet, SplatOp::Raise, 1));
  const SurfaceStats stats = map.Apply(BuiltIn());
  EXPECT_EQ(stats.splats_applied, 256u);
  EXPECT_EQ(stats.splats_deferred, 44u);
  EXPECT_EQ(stats.splats_dropped, 0u);
  EXPECT_EQ(map.pending_splats(), 44u);
  EXPECT_EQ(Cell(map, kWet, 255 * 4, 0), kFull);  // the 256th from the west
  EXPECT_EQ(Cell(map, kWet, 256 * 4, 0), 0);
  const SurfaceStats next = map.Apply(BuiltIn());
  EXPECT_EQ(next.splats_applied, 44u);
  EXPECT_EQ(next.splats_deferred, 0u);
  EXPECT_EQ(Cell(map, kWet, 299 * 4, 0), kFull);
}

TEST(SurfaceMap, PendingSplatsAreBoundedAndTheExcessIsCounted) {
  SurfaceSettings settings;
  settings.max_splats_per_tick = 2;
  Map map(settings);
  for (int i = 0; i < 200; ++i) map.Splat(Paint(i + 0.25, 0.25, 0.3f, kTrampled, SplatOp::Add, 0.1f));
  EXPECT_EQ(map.pending_splats(), 128u);
  const SurfaceStats stats = map.Apply(BuiltIn());
  EXPECT_EQ(stats.splats_dropped, 72u);
  EXPECT_EQ(stats.splats_applied, 2u);
  EXPECT_EQ(stats.splats_deferred, 126u);
  // The kept ones are the earliest in sort order; x 0 and 1 are applied now.
  EXPECT_GT(Cell(map, kTrampled, 2, 0), 0);
  EXPECT_EQ(Cell(map, kTrampled, 4, 0), 0);
  map.Splat(Paint(500, 0, 0.3f, kTrampled, SplatOp::Add, 0.1f));
  map.Splat(Paint(501, 0, 0.3f, kTrampled, SplatOp::Add, 0.1f));
  map.Splat(Paint(502, 0, 0.3f, kTrampled, SplatOp::Add, 0.1f));
  EXPECT_EQ(map.pending_splats(), 128u);
  EXPECT_EQ(map.Apply(BuiltIn()).splats_dropped, 1u);
  EXPECT_EQ(map.Apply(BuiltIn()).splats_dropped, 0u);
}

TEST(SurfaceMap, RadiusAbove64PaintsLike64) {
  Map a({}), b({});
  a.Splat(Paint(3.3, -7.1, 100, kBurnt, SplatOp::Add, 0.7f, 0.2f));
  b.Splat(Paint(3.3, -7.1, 64, kBurnt, SplatOp::Add, 0.7f, 0.2f));
  a.Apply(BuiltIn());
  b.Apply(BuiltIn());
  EXPECT_FALSE(Tiles(a).empty());
  EXPECT_EQ(Tiles(a), Tiles(b));
  EXPECT_EQ(a.revisions().size(), b.revisions().size());
}

TEST(SurfaceMap, PaintsTheTileWhoseKeyIsAllOnes) {
  Map map({});
  map.Splat(Paint(-0.25, -0.25, 0.3f, kWet, SplatOp::Raise, 1));  // texel (-1, -1) only
  map.Apply({});
  EXPECT_EQ(Cell(map, kWet, -1, -1), kFull);
  EXPECT_EQ(map.revisions().count(0xFFFFFFFFFFFFFFFFull), 1u);
}

TEST(SurfaceMap, RemoveOnEmptyGroundCreatesNoTile) {
  Map map({});
  map.Splat(Paint(0, 0, 10, kSnow, SplatOp::Remove, 1));
  const SurfaceStats stats = map.Apply(BuiltIn());
  EXPECT_EQ(stats.tiles, 0u);
  EXPECT_EQ(stats.revision, 0u);
  EXPECT_TRUE(Tiles(map).empty());
}

TEST(SurfaceMap, HardnessShapesTheFootprint) {
  Map hard({}), soft({});
  hard.Splat(Paint(0, 0, 2, kWet, SplatOp::Raise, 1, 1));
  soft.Splat(Paint(0, 0, 2, kWet, SplatOp::Raise, 1, 0));
  hard.Apply({});
  soft.Apply({});
  EXPECT_EQ(Cell(hard, kWet, 3, 0), kFull);  // centre 1.77 m away
  EXPECT_EQ(Cell(hard, kWet, 4, 0), 0);      // centre 2.26 m away
  EXPECT_EQ(Cell(hard, kWet, -4, -1), kFull);
  const double d = std::sqrt(0.25 * 0.25 * 2) / 2;
  const double h = 1 - (3 - 2 * d) * d * d;
  EXPECT_EQ(Cell(soft, kWet, 0, 0), std::llround(h * kFull));
  for (int tx = 0; tx < 3; ++tx) EXPECT_GT(Cell(soft, kWet, tx, 0), Cell(soft, kWet, tx + 1, 0));
  EXPECT_EQ(Cell(soft, kWet, 4, 0), 0);
}

TEST(SurfaceMap, SplatOpsCombineAsDefined) {
  Map map({});
  map.Splat(Paint(0.25, 0.25, 0.3f, kWet, SplatOp::Add, 0.6f));
  map.Splat(Paint(0.25, 0.25, 0.3f, kWet, SplatOp::Add, 0.6f));
  map.Splat(Paint(0.25, 0.25, 0.3f, kSnow, SplatOp::Raise, 0.5f));
  map.Apply({});
  EXPECT_EQ(Cell(map, kWet, 0, 0), kFull);
  EXPECT_EQ(Cell(map, kSnow, 0, 0), std::llround(0.5 * kFull));
  map.Splat(Paint(0.25, 0.25, 0.3f, kSnow, SplatOp::Raise, 0.3f));
  map.Splat(Paint(0.25, 0.25, 0.3f, kWet, SplatOp::Remove, 1));
  map.Apply({});
  EXPECT_EQ(Cell(map, kSnow, 0, 0), std::llround(0.5 * kFull));
  EXPECT_EQ(Cell(map, kWet, 0, 0), 0);
}

TEST(SurfaceMap, DepositsSplitEvenlyInTexelOrder) {
  Map map({});
  EXPECT_EQ(map.Deposit({0, 0, 1, 0, 0}), 0);
  EXPECT_EQ(map.Deposit({0, 0, 1, 0, -5}), 0);
  EXPECT_EQ(map.Deposit({std::nan(""), 0, 1, 0, 5}), 0);
  EXPECT_EQ(map.Deposit({1e11, 0, 1, 0, 5}), 0);
  EXPECT_EQ(map.Apply({}).deposits_applied, 0u);
  EXPECT_TRUE(Tiles(map).empty());

  EXPECT_EQ(map.Deposit({0.9, 0.4, 0.45f, 0, 7}), 7);  // covers texels (1,0), (2,0), (1,1)
  EXPECT_EQ(map.Deposit({10.1, 10.2, 0.01f, 3, 7}), 7);
  EXPECT_EQ(map.Apply({}).deposits_applied, 2u);
  EXPECT_EQ(Cell(map, kSoak, 1, 0), 2334);
  EXPECT_EQ(Cell(map, kSoak, 2, 0), 2333);
  EXPECT_EQ(Cell(map, kSoak, 1, 1), 2333);
  EXPECT_EQ(Cell(map, kSoak, 2, 1), 0);
  EXPECT_EQ(Cell(map, kCoat, 20, 20), 7000);
  EXPECT_EQ(Cell(map, kCoatMatter, 20, 20), 3);
}

TEST(SurfaceMap, ASmallerCoatOfAnotherMatterKeepsTheFirst) {
  Map map({});
  map.Deposit({0.25, 0.25, 0, 2, 5});
  map.Apply({});
  map.Deposit({0.25, 0.25, 0, 4, 3});
  map.Apply({});
  EXPECT_EQ(Cell(map, kCoat, 0, 0), 8000);
  EXPECT_EQ(Cell(map, kCoatMatter, 0, 0), 2);
  map.Deposit({0.25, 0.25, 0, 4, 8});
  map.Apply({});
  EXPECT_EQ(Cell(map, kCoatMatter, 0, 0), 4);
}

TEST(SurfaceMap, DrainedReportsWholeUnitsAndKeepsTheRest) {
  Map map({});
  map.InstallRestored(std::nullopt, 10, 2500, std::nullopt);
  SurfaceStats stats = map.Apply({});
  EXPECT_EQ(stats.drained, 2);
  EXPECT_EQ(map.drained(), 500);

  Map full({});
  full.Deposit({0.25, 0.25, 0, 0, 2147483});
  EXPECT_EQ(full.Apply({}).drained, 0);
  full.Deposit({0.25, 0.25, 0, 0, 3});  // room for 647 of 3000
  stats = full.Apply({});
  EXPECT_EQ(Cell(full, kSoak, 0, 0), 2147483647);
  EXPECT_EQ(stats.drained, 2);
  EXPECT_EQ(full.drained(), 353);
  // A huge amount saturates instead of wrapping.
  full.Deposit({0.25, 0.25, 0, 0, std::numeric_limits<std::int64_t>::max()});
  EXPECT_GT(full.Apply({}).drained, 0);
}

TEST(SurfaceMap, SamplingReadsTexelsAndPendingFade) {
  Map map({});
  EXPECT_EQ(map.Sample(3, 4).wet, 0.f);
  EXPECT_EQ(map.Sample(3, 4).coat_matter, 0);
  EXPECT_EQ(map.Sample(std::nan(""), 0).wet, 0.f);
  SurfaceSettings settings;
  settings.decay_tiles_per_tick = 0;
  map.Configure(settings);
  map.Splat(Paint(0.25, 0.25, 0.3f, kWet, SplatOp::Raise, 1));
  map.Deposit({0.25, 0.25, 0, 5, 1});
  map.Apply(BuiltIn());
  SurfaceSample s = map.Sample(0.25, 0.25);
  EXPECT_FLOAT_EQ(s.wet, 1.f);
  EXPECT_FLOAT_EQ(s.coat, 1000.f / 1000 / 0.25f);
  EXPECT_EQ(s.coat_matter, 5);
  EXPECT_FLOAT_EQ(map.Sample(0.5, 0.25).wet, 0.5f);  // half way to the empty neighbour
  for (int i = 0; i < 64; ++i) map.Apply(BuiltIn());
  EXPECT_EQ(Cell(map, kWet, 0, 0), kFull);  // stored value untouched
  EXPECT_FLOAT_EQ(map.Sample(0.25, 0.25).wet, static_cast<float>((kFull - 64.0 * 435) / kFull));
}

TEST(SurfaceMap, MarksFadeInTheDocumentedTickCounts) {
  struct Case {
    int layer;
    SurfaceRates rates;
    int ticks;
  };
  SurfaceRates wet{}, trampled{};
  wet.wet_per_s = 1.f / 600;
  trampled.trampled_per_s = 1.f / 60;
  for (const Case& c : {Case{kWet, wet, 38418}, Case{kTrampled, trampled, 3840}}) {
    Map map({});
    map.Splat(Paint(0.25, 0.25, 0.3f, c.layer, SplatOp::Raise, 1));
    map.Apply(c.rates);
    for (int i = 1; i < c.ticks; ++i) map.Apply(c.rates);
    const auto still = [&] {
      const SurfaceSample s = map.Sample(0.25, 0.25);
      return c.layer == kWet ? s.wet : s.trampled;
    };
    EXPECT_GT(still(), 0.f) << c.layer;
    map.Apply(c.rates);
    EXPECT_EQ(still(), 0.f) << c.layer;
    for (int i = 0; i < 70; ++i) map.Apply(c.rates);
    EXPECT_EQ(map.revisions().size(), 0u) << "a faded tile leaves at its next sweep";
  }
  Map never({});
  never.Splat(Paint(0.25, 0.25, 0.3f, kWet, SplatOp::Raise, 1));
  for (int i = 0; i < 1000; ++i) never.Apply({});
  EXPECT_FLOAT_EQ(never.Sample(0.25, 0.25).wet, 1.f);
}

TEST(SurfaceMap, FadeOfOnePercentPerSecondHalvesInFiftySeconds) {
  SurfaceSettings settings;
  settings.decay_tiles_per_tick = 0;
  Map map(settings);
  SurfaceRates rates{};
  rates.wet_per_s = 0.01f;
  EXPECT_EQ(StepsOf(rates, 0.5f).mark[0], 2611);
  map.Splat(Paint(0.25, 0.25, 0.3f, kWet, SplatOp::Raise, 1));
  map.Apply(rates);
  for (int i = 0; i < 3200; ++i) map.Apply(rates);
  EXPECT_EQ(Cell(map, kWet, 0, 0), kFull);
  EXPECT_NEAR(map.Sample(0.25, 0.25).wet, 0.5f, 1e-3);
}

TEST(SurfaceMap, SweepVisitsEveryTickButDecaysEverySweepInterval) {
  Map map({});
  map.Splat(Paint(0.25, 0.25, 0.3f, kWet, SplatOp::Raise, 1));
  map.Apply(BuiltIn());
  const auto key = map.revisions().begin()->first;
  const auto revision = map.revision();
  for (int i = 0; i < 63; ++i) {
    map.Apply(BuiltIn());
    EXPECT_EQ(map.cursor(), key);
    EXPECT_EQ(Cell(map, kWet, 0, 0), kFull);
  }
  EXPECT_EQ(map.revision(), revision);
  map.Apply(BuiltIn());
  EXPECT_EQ(Cell(map, kWet, 0, 0), kFull - 64 * 435);
  EXPECT_EQ(map.revision(), revision + 1);
  EXPECT_EQ(map.revisions().at(key), revision + 1);
}

TEST(SurfaceMap, SweepWithALargeBudgetVisitsEachTileOnce) {
  SurfaceSettings settings;
  settings.decay_tiles_per_tick = 100;
  settings.sweep_every_ticks = 1;
  Map map(settings);
  for (int i = 0; i < 3; ++i) map.Splat(Paint(i * 20.0 + 0.25, 0.25, 0.3f, kTrampled, SplatOp::Raise, 1));
  map.Apply(BuiltIn());
  ASSERT_EQ(map.revisions().size(), 3u);
  map.Apply(BuiltIn());
  // Each tile decayed exactly one tick's worth, not once per pass of a wrapping walk.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Cell(map, kTrampled, i * 40, 0), kFull - 4352) << i;
  EXPECT_EQ(map.cursor(), map.revisions().rbegin()->first);
}

TEST(SurfaceMap, ChangingTheTexelSizeEmptiesTheMap) {
  Map map({});
  map.Splat(Paint(0, 0, 1, kWet, SplatOp::Raise, 1));
  map.Apply(BuiltIn());
  const auto revision = map.revision();
  SurfaceSettings zero;
  zero.texel_m = 0;
  map.Configure(zero);
  EXPECT_EQ(map.revision(), revision);
  EXPECT_FALSE(map.revisions().empty());
  SurfaceSettings fine;
  fine.texel_m = 0.25f;
  map.Configure(fine);
  EXPECT_EQ(map.revision(), revision + 1);
  EXPECT_TRUE(map.revisions().empty());
  EXPECT_FALSE(map.cursor().has_value());
  EXPECT_TRUE(Tiles(map).empty());
  EXPECT_EQ(map.tick(), 1u);
}

TEST(SurfaceMap, NonFiniteAndOutOfRangeSplatsChangeNothing) {
  Map map({});
  SurfaceSplat nan_hardness = Paint(0.25, 0.25, 0.3f, kWet, SplatOp::Raise, 1);
  nan_hardness.hardness = std::nanf("");
  map.Splat(Paint(std::nan(""), 0, 1, kWet, SplatOp::Raise, 1));
  map.Splat(Paint(0, 0, std::numeric_limits<float>::infinity(), kWet, SplatOp::Raise, 1));
  map.Splat(Paint(4e10, 0, 1, kWet, SplatOp::Raise, 1));
  map.Splat(Paint(0, 0, 1, kWet, SplatOp::Raise, std::nanf("")));
  map.Splat(Paint(0, 0, 1, kWet, static_cast<SplatOp>(9), 1));
  map.Splat(nan_hardness);
  EXPECT_EQ(map.pending_splats(), 4u);
  map.Apply({});
  EXPECT_EQ(map.revisions().size(), 1u);  // only the NaN-hardness splat, painted as hardness 0
  EXPECT_GT(Cell(map, kWet, 0, 0), 0);
}

}  // namespace
}  // namespace kemlin::surface::detail
