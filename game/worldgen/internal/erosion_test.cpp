#include <gtest/gtest.h>
#include <xxhash.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "game/worldgen/internal/testing/definition_builder.h"
#include "game/worldgen/internal/testing/drainage_checks.h"
#include "game/worldgen/internal/worldgen_generated.h"
#include "libs/knoise/api/knoise.h"

namespace kemlin::worldgen {
namespace {

using testing::BuildDefinition;
using testing::DefinitionSpec;
using testing::ErosionSpec;

constexpr std::size_t kCells = static_cast<std::size_t>(kErosionCells);
constexpr ecs::WorldSeed kSeed{20261217, 3};

TerrainGenerator Builtin() {
  const auto def = BuiltinWorldgenDefinition();
  auto generator = MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  EXPECT_TRUE(generator);
  return *generator;
}

double CellRadius(std::size_t k) {
  const double x = -4096.0 + 16.0 * static_cast<double>(k % kErosionGridSize);
  const double z = -4096.0 + 16.0 * static_cast<double>(k / kErosionGridSize);
  return std::sqrt(x * x + z * z);
}

// The relief that ComputeErosionMap erodes, worked out here from the noise grid.
std::vector<std::int32_t> Relief(const TerrainGenerator& generator, const ecs::WorldSeed& seed) {
  const TerrainParams params = generator.Params(seed);
  std::vector<std::int32_t> relief(kCells);
  for (std::size_t k = 0; k < kCells; ++k) {
    const float x = -4096.0f + 16.0f * static_cast<float>(k % kErosionGridSize);
    const float z = -4096.0f + 16.0f * static_cast<float>(k / kErosionGridSize);
    const double product = static_cast<double>(generator.Noise().GenSingle2D(x, z, params.noise_seed)) * params.height_scale_cm;
    relief[k] = params.base_height_cm + static_cast<std::int32_t>(std::lround(product));
  }
  return relief;
}

class BuiltinErosionMap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    generator_ = std::make_unique<TerrainGenerator>(Builtin());
    map_ = std::make_unique<ErosionMap>();
    ComputeErosionMap(*map_, *generator_, kSeed);
    relief_ = std::make_unique<std::vector<std::int32_t>>(Relief(*generator_, kSeed));
  }
  static void TearDownTestSuite() {
    map_.reset();
    generator_.reset();
    relief_.reset();
  }
  static std::unique_ptr<TerrainGenerator> generator_;
  static std::unique_ptr<ErosionMap> map_;
  static std::unique_ptr<std::vector<std::int32_t>> relief_;
};
std::unique_ptr<TerrainGenerator> BuiltinErosionMap::generator_;
std::unique_ptr<ErosionMap> BuiltinErosionMap::map_;
std::unique_ptr<std::vector<std::int32_t>> BuiltinErosionMap::relief_;

TEST_F(BuiltinErosionMap, HasTheGridsSizesAndLimits) {
  const ErosionMap& m = *map_;
  ASSERT_EQ(m.height_delta_cm.size(), kCells + 1);
  ASSERT_EQ(m.water_level_cm.size(), kCells);
  ASSERT_EQ(m.flow_cm_s.size(), 2 * kCells);
  ASSERT_EQ(m.water_kind.size(), kCells);
  EXPECT_EQ(m.height_delta_cm.back(), -1600);
  EXPECT_EQ(m.sea_level_cm, 0);
  for (std::size_t k = 0; k < kCells; ++k) {
    ASSERT_LE(std::abs(m.height_delta_cm[k]), 8000);
    ASSERT_LE(std::abs(m.water_level_cm[k]), 8000);
    ASSERT_LE(m.water_kind[k], 3);
  }
}

TEST_F(BuiltinErosionMap, IsAnIslandWithSeaLakesRiversAndDryLand) {
  const ErosionMap& m = *map_;
  std::size_t count[4] = {};
  for (std::size_t k = 0; k < kCells; ++k) {
    ++count[m.water_kind[k]];
    const std::int32_t ground = (*relief_)[k] + m.height_delta_cm[k];
    // Beyond 3800 m the ground starts at the ocean floor, which nothing erodes.
    if (CellRadius(k) > 3800.0) {
      ASSERT_EQ(ground, -1600) << k;
      ASSERT_EQ(m.water_kind[k], static_cast<std::uint8_t>(WaterKind::kSea)) << k;
    }
    ASSERT_EQ(m.drainage.ground_cm[k], ground);
  }
  EXPECT_GT(count[0], kCells / 10) << "dry";
  EXPECT_GT(count[1], kCells / 10) << "sea";
  EXPECT_GT(count[2], 0u) << "lake";
  EXPECT_GT(count[3], 0u) << "river";
}

TEST_F(BuiltinErosionMap, RiverFlowsFollowTheirSpeedLimits) {
  const ErosionMap& m = *map_;
  for (std::size_t k = 0; k < kCells; ++k) {
    const int fx = m.flow_cm_s[2 * k];
    const int fz = m.flow_cm_s[2 * k + 1];
    if (m.water_kind[k] != static_cast<std::uint8_t>(WaterKind::kRiver)) {
      ASSERT_EQ(fx, 0);
      ASSERT_EQ(fz, 0);
      continue;
    }
    if (fx == 0 || fz == 0) {  // along an axis: 0.1 … 3 m/s
      ASSERT_GE(std::abs(fx + fz), 10) << k;
      ASSERT_LE(std::abs(fx + fz), 300) << k;
    } else {  // diagonal: speed / √2 on each axis
      ASSERT_EQ(std::abs(fx), std::abs(fz)) << k;
      ASSERT_GE(std::abs(fx), 7) << k;
      ASSERT_LE(std::abs(fx), 213) << k;
    }
  }
}

TEST_F(BuiltinErosionMap, DrainageAndBasinsHoldTheirInvariants) {
  const ErosionMap& m = *map_;
  testing::CheckInvariants(m.drainage, ErosionGrid{}, m.sea_level_cm);
  EXPECT_FALSE(m.drainage.basins.empty());
}

TEST_F(BuiltinErosionMap, ContentHashIsTheDigestOfTheConcatenation) {
  const ErosionMap& m = *map_;
  EXPECT_EQ(m.content_hash, m.ContentHash());
  std::vector<std::uint8_t> bytes;
  auto append = [&](const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  };
  auto append_vector = [&](const auto& v) { append(v.data(), v.size() * sizeof(v[0])); };
  append_vector(m.height_delta_cm);
  append_vector(m.water_level_cm);
  append_vector(m.flow_cm_s);
  append_vector(m.water_kind);
  append_vector(m.drainage.ground_cm);
  append_vector(m.drainage.filled_cm);
  append_vector(m.drainage.receiver);
  append_vector(m.drainage.flood_order);
  append_vector(m.drainage.catchment_m2);
  append_vector(m.drainage.cell_basin);
  for (const Basin& b : m.drainage.basins) {
    const std::int64_t words[11] = {b.parent,      b.overflow, b.downstream,  b.spill_cm,        b.floor_cm, b.outlet_cell,
                                    b.capacity_ml, b.area_m2,  b.first_stage, b.stage_count, 0};
    append(words, sizeof words);
  }
  for (const BasinStage& s : m.drainage.stages) {
    const std::int64_t words[3] = {s.level_cm, s.volume_ml, s.area_m2};
    append(words, sizeof words);
  }
  EXPECT_EQ(m.content_hash, XXH3_64bits(bytes.data(), bytes.size()));

  // Any change of content changes the digest.
  ErosionMap changed = m;
  changed.drainage.stages.back().area_m2 += 1;
  EXPECT_NE(changed.ContentHash(), m.content_hash);
}

TEST_F(BuiltinErosionMap, IsTheSameOnEveryComputation) {
  ErosionMap again;
  ComputeErosionMap(again, *generator_, kSeed);
  EXPECT_EQ(again.content_hash, map_->content_hash);
  EXPECT_EQ(again.height_delta_cm, map_->height_delta_cm);
  ErosionMap other;
  ComputeErosionMap(other, *generator_, {kSeed.seed + 1, 3});
  EXPECT_NE(other.content_hash, map_->content_hash);
}

// Runs the erosion body with settings from a test definition on a given relief.
struct ErodedRun {
  std::unique_ptr<TerrainGenerator> generator;
  ErosionMap map;
};

ErodedRun Erode(const ErosionSpec& erosion, const std::vector<float>& noise, const std::vector<std::int32_t>& relief) {
  DefinitionSpec spec;
  spec.erosion = erosion;
  const std::vector<std::uint8_t> bytes = BuildDefinition(spec);
  auto generator = MakeTerrainGenerator(bytes.data(), bytes.size(), 0);
  EXPECT_TRUE(generator);
  ErodedRun run{std::make_unique<TerrainGenerator>(*generator), {}};
  ErodeTerrain(run.map, *run.generator->Root().erosion(), noise, relief);
  return run;
}

// No lakes and no rivers: the water kinds are sea or dry.
ErosionSpec Plain() {
  ErosionSpec e;
  e.erosion_passes = 0;
  e.lake_depth_cm = 1'000'000;
  e.river_area_m2 = 1e30f;
  return e;
}

TEST(ErodeTerrain, AHardCoastLine) {
  ErosionSpec e = Plain();
  e.coast_inner_m = 1000;
  e.coast_outer_m = 1001;
  e.coast_wobble_m = 0;
  const ErodedRun run = Erode(e, std::vector<float>(kCells, 0.0f), std::vector<std::int32_t>(kCells, 500));
  for (std::size_t k = 0; k < kCells; ++k) {
    const double r = CellRadius(k);
    if (r <= 1000.0) {
      ASSERT_EQ(run.map.height_delta_cm[k], 0) << k;
    } else if (r >= 1001.0) {
      ASSERT_EQ(run.map.height_delta_cm[k], -2100) << k;
    }
  }
}

TEST(ErodeTerrain, WaterLevelsAndClamps) {
  ErosionSpec e = Plain();
  e.ocean_floor_cm = -1234;
  std::vector<std::int32_t> relief(kCells, 500);
  relief[kCells / 2] = 0;        // the centre, exactly at sea level
  relief[kCells / 2 + 1] = 100;  // 1 m: its ground water stands at the sea's surface
  relief[kCells / 2 + 2] = 9000;  // 90 m: its water level clamps to 80 m
  const ErodedRun run = Erode(e, std::vector<float>(kCells, 0.0f), relief);
  const ErosionMap& m = run.map;
  EXPECT_EQ(m.height_delta_cm.back(), -1234);
  EXPECT_EQ(m.water_kind[kCells / 2], static_cast<std::uint8_t>(WaterKind::kSea));
  EXPECT_EQ(m.water_level_cm[kCells / 2], 0);
  // Beside the sea the ground water stands at the sea's surface, unless 2 m under the
  // ground is higher.
  EXPECT_EQ(m.water_level_cm[kCells / 2 + 1], 0);
  EXPECT_EQ(m.water_level_cm[kCells / 2 - 1], 300);
  EXPECT_EQ(m.water_level_cm[kCells / 2 + 2], 8000);
  // A dry cell without wet neighbours: 200 cm under its ground.
  const std::size_t inland = kCells / 2 + 5 * kErosionGridSize;
  EXPECT_EQ(m.water_kind[inland], static_cast<std::uint8_t>(WaterKind::kDry));
  EXPECT_EQ(m.water_level_cm[inland], 300);
  // Far out the ocean floor lies 1734 cm under the 500 cm relief; 90 m relief would clamp.
  EXPECT_EQ(m.height_delta_cm[0], -1734);
  std::vector<std::int32_t> high(kCells, 9000);
  const ErodedRun clamped = Erode(e, std::vector<float>(kCells, 0.0f), high);
  EXPECT_EQ(clamped.map.height_delta_cm[0], -8000);
}

TEST(ErodeTerrain, SettingsOutsideTheirRangesActAsTheirLimits) {
  std::vector<float> noise(kCells);
  std::vector<std::int32_t> relief(kCells);
  for (std::size_t k = 0; k < kCells; ++k) {
    noise[k] = std::sin(static_cast<float>(k) * 0.001f);
    relief[k] = 1800 + static_cast<std::int32_t>(900 * std::sin(static_cast<double>(k % 997) * 0.05) +
                                                 400 * std::cos(static_cast<double>(k / 513) * 0.07));
  }
  auto hash = [&](auto edit) {
    ErosionSpec e;
    e.erosion_passes = 2;
    edit(e);
    return Erode(e, noise, relief).map.content_hash;
  };
  // 0.5 and 0.9 both act as the upper limit 0.24.
  EXPECT_EQ(hash([](ErosionSpec& e) { e.diffusion = 0.5f; }), hash([](ErosionSpec& e) { e.diffusion = 0.9f; }));
  EXPECT_NE(hash([](ErosionSpec& e) { e.diffusion = 0.5f; }), hash([](ErosionSpec& e) { e.diffusion = 0.2f; }));
  EXPECT_EQ(hash([](ErosionSpec& e) { e.diffusion = -1.0f; }), hash([](ErosionSpec& e) { e.diffusion = 0.0f; }));
  EXPECT_NE(hash([](ErosionSpec& e) { e.diffusion = 0.1f; }), hash([](ErosionSpec& e) { e.diffusion = 0.0f; }));
  EXPECT_EQ(hash([](ErosionSpec& e) { e.basin_depth_cm = 0; }), hash([](ErosionSpec& e) { e.basin_depth_cm = 1; }));
  EXPECT_EQ(hash([](ErosionSpec& e) { e.basin_depth_cm = -7; }), hash([](ErosionSpec& e) { e.basin_depth_cm = 1; }));
  EXPECT_EQ(hash([](ErosionSpec& e) { e.erosion_passes = -3; }), hash([](ErosionSpec& e) { e.erosion_passes = 0; }));
  EXPECT_NE(hash([](ErosionSpec& e) { e.erosion_passes = 1; }), hash([](ErosionSpec& e) { e.erosion_passes = 0; }));
}

}  // namespace
}  // namespace kemlin::worldgen
