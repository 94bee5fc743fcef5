#include "game/geology/api/geology_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::geology {
namespace {

// A ground of one fixed column everywhere, counting its samples.
class FakeGround final : public Ground {
 public:
  FakeGround(GroundSample sample, std::uint64_t hash, std::atomic<int>* calls)
      : sample_(sample), hash_(hash), calls_(calls) {}
  GroundSample Sample(std::int64_t, std::int64_t) const override {
    if (calls_ != nullptr) ++*calls_;
    return sample_;
  }
  std::uint64_t Hash() const override { return hash_; }

 private:
  GroundSample sample_;
  std::uint64_t hash_;
  std::atomic<int>* calls_;
};

// Rows 0 air, 1 water, 2 humus, 3 rock, 4 dirt; one bed.
GeologyTable Rules() {
  GeologyTable t;
  t.row_names = {"air", "water", "humus", "rock", "dirt"};
  t.rows.assign(5, GeoRow{7, 0.3f, 0, 0.5f, 0});
  t.strata = {StratumRecord{3, 4, 20, 0.3f, 0.18f}};
  t.datum_m = 60;
  t.fold_scale_m = 1000;
  t.lens_scale_m = 400;
  t.table_depth_m = 2;
  t.table_depth_per_m = 0.06f;
  t.pore_wet_row = 1;
  t.pore_dry_row = 0;
  t.humus_row = 2;
  t.soil_depth_m = 1.2f;
  t.soil_slope_loss = 0.9f;
  t.humus_top = 0.25f;
  return t;
}

// Matter indices of the rows: air 10, water 11, humus 12, rock 13, dirt 14.
RowMatterMap Map() {
  RowMatterMap map;
  map.fill(kNoRow);
  for (std::uint16_t i = 0; i < 5; ++i) map[i] = static_cast<std::uint16_t>(10 + i);
  return map;
}

GeologySource Source(GroundSample ground, std::uint64_t hash = 1, std::atomic<int>* calls = nullptr,
                     GeologyTable rules = Rules(), RowMatterMap map = Map()) {
  return GeologySource(std::move(rules), DeriveGeologySeeds(9), map, std::make_unique<FakeGround>(ground, hash, calls));
}

std::vector<std::pair<int, int>> Pairs(const matter::MatterMix& mix) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < mix.count; ++i) out.emplace_back(mix.entries[i].matter, mix.entries[i].share);
  for (int i = mix.count; i < 4; ++i) {
    EXPECT_EQ(mix.entries[i].matter, matter::kNoIndex);
    EXPECT_EQ(mix.entries[i].share, 0);
  }
  return out;
}

using P = std::vector<std::pair<int, int>>;

TEST(GeologySource, AboveAndBelowTheSurface) {
  const GeologySource dry = Source(GroundSample{12.0f, 0, false, 0});
  // Water 2 m deep over ground at 12 m.
  const GeologySource lake = Source(GroundSample{12.0f, 0, true, 14.0f}, 2);
  const struct {
    const char* what;
    const GeologySource* source;
    std::int64_t y_mm;
    P expected;
  } cases[] = {
      {"at the ground: composed", &dry, 12000, {{14, 24576}, {12, 8192}}},
      {"1 mm above: air", &dry, 12001, {{10, 32768}}},
      {"high above: air", &dry, 900000, {{10, 32768}}},
      {"under the lake's surface", &lake, 13000, {{11, 32768}}},
      {"at the lake's surface", &lake, 14000, {{10, 32768}}},
      {"above the lake", &lake, 15000, {{10, 32768}}},
      {"rock below the table", &dry, 5000, {{13, 26870}, {11, 5898}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Pairs(c.source->Sample(-4000, c.y_mm, 7000)), c.expected) << c.what;
}

TEST(GeologySource, RowsWithoutMattersAndRulesWithoutStrata) {
  RowMatterMap map = Map();
  map[0] = kNoRow;  // no air
  map[2] = kNoRow;  // no humus
  const GeologySource source = Source(GroundSample{12.0f, 0, false, 0}, 3, nullptr, Rules(), map);
  EXPECT_EQ(source.Sample(0, 13000, 0).count, 0);
  EXPECT_EQ(Pairs(source.Sample(0, 12000, 0)), (P{{14, 24576}, {matter::kNoIndex, 8192}}));

  GeologyTable bare = Rules();
  bare.strata.clear();
  const GeologySource empty = Source(GroundSample{12.0f, 0, true, 20.0f}, 4, nullptr, bare);
  EXPECT_EQ(empty.Sample(0, 5000, 0).count, 0);
  EXPECT_EQ(Pairs(empty.Sample(0, 15000, 0)), (P{{11, 32768}}));
}

TEST(GeologySource, AColumnCostsItsGroundOncePerThread) {
  std::atomic<int> calls{0};
  const GeologySource a = Source(GroundSample{12.0f, 0, false, 0}, 100, &calls);
  for (std::int64_t y = -50000; y < 20000; y += 500) a.Sample(3000, y, 4000);
  EXPECT_EQ(calls.load(), 1);
  a.Sample(3001, 0, 4000);  // another column
  EXPECT_EQ(calls.load(), 2);
  // Another source over the same ground shares the entry; another ground replaces it.
  const GeologySource same = Source(GroundSample{12.0f, 0, false, 0}, 100, &calls);
  same.Sample(3001, 5, 4000);
  EXPECT_EQ(calls.load(), 2);
  std::atomic<int> other_calls{0};
  const GeologySource other = Source(GroundSample{30.0f, 0, false, 0}, 101, &other_calls);
  EXPECT_EQ(other.Sample(3001, 25000, 4000).entries[0].matter, 13);  // rock under 30 m ground, not air
  EXPECT_EQ(other_calls.load(), 1);
  std::thread([&] { a.Sample(3001, 0, 4000); }).join();
  EXPECT_EQ(calls.load(), 3);
}

TEST(GeologySource, ThreadsSampleTheSameSourceAtOnce) {
  const GeologySource source = Source(GroundSample{40.0f, 0.3f, false, 0}, 5);
  std::vector<matter::MatterMix> expected;
  int compositions = 0;
  for (int i = 0; i < 2000; ++i) {
    expected.push_back(source.Sample(i * 977, 40000 - i * 40, -i * 311));
    compositions += expected.back().count >= 2;
  }
  EXPECT_GT(compositions, 1000);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const matter::MatterMix got = source.Sample(i * 977, 40000 - i * 40, -i * 311);
        if (Pairs(got) != Pairs(expected[i])) ++mismatches;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(WorldgenGround, TheTerrainGeneratorsGround) {
  const auto def = worldgen::BuiltinWorldgenDefinition();
  auto made = worldgen::MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  ASSERT_TRUE(made);
  const auto generator = std::make_shared<const worldgen::TerrainGenerator>(*made);
  const auto version = static_cast<std::uint32_t>(generator->GeneratorVersion());
  const ecs::WorldSeed seed{77, version};
  const std::unique_ptr<Ground> ground = MakeWorldgenGround(generator, seed);
  EXPECT_EQ(ground->Hash(), (std::uint64_t{version} << 33) ^ (std::uint64_t{version} * 2) ^ (77ull * 0x9E3779B97F4A7C15ull));
  EXPECT_NE(MakeWorldgenGround(generator, ecs::WorldSeed{78, version})->Hash(), ground->Hash());

  bool sloped = false;
  for (const auto& [x, z] : {std::pair{100.25, -340.5}, std::pair{-1500.0, 820.75}, std::pair{2.0, 3.0}}) {
    const GroundSample s = ground->Sample(static_cast<std::int64_t>(x * 1000), static_cast<std::int64_t>(z * 1000));
    const worldgen::GroundSample c = generator->SampleGround(seed, x, z);
    EXPECT_EQ(s.heightM, static_cast<float>(c.ground_cm * 0.01));
    EXPECT_EQ(s.waterM, static_cast<float>(c.water_level_cm * 0.01));
    EXPECT_EQ(s.underWater, c.water != 0 && c.water_level_cm > c.ground_cm);
    const double gx = (generator->SampleGround(seed, x + 1, z).ground_cm - generator->SampleGround(seed, x - 1, z).ground_cm) * 0.005;
    const double gz = (generator->SampleGround(seed, x, z + 1).ground_cm - generator->SampleGround(seed, x, z - 1).ground_cm) * 0.005;
    EXPECT_EQ(s.slope, static_cast<float>(std::sqrt(gx * gx + gz * gz)));
    sloped |= s.slope > 0;
  }
  EXPECT_TRUE(sloped);
  // A world of another generator version has no ground: all zero.
  const GroundSample none = MakeWorldgenGround(generator, ecs::WorldSeed{77, version + 1})->Sample(100250, -340500);
  EXPECT_EQ(none.heightM, 0.0f);
  EXPECT_EQ(none.slope, 0.0f);
  EXPECT_FALSE(none.underWater);
}

}  // namespace
}  // namespace kemlin::geology
