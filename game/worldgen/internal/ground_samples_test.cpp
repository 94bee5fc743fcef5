#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/matter/api/matter_table.h"
#include "game/worldgen/api/erosion_grid.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/ground_sample.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "game/worldgen/internal/worldgen_generated.h"

namespace kemlin::worldgen {
namespace {

constexpr auto kCells = static_cast<std::size_t>(kErosionCells);

const TerrainGenerator& Builtin() {
  static const TerrainGenerator generator = [] {
    const auto def = BuiltinWorldgenDefinition();
    return *MakeTerrainGenerator(reinterpret_cast<const std::uint8_t*>(def.data()), def.size(), 0);
  }();
  return generator;
}

std::size_t Node(std::int32_t c, std::int32_t r) { return static_cast<std::size_t>(c + 513 * r); }

// A flat map: water surface `water_cm` everywhere, sea level 0, no rivers, no flow.
ErosionMap FlatMap(std::int32_t water_cm) {
  ErosionMap map;
  map.height_delta_cm.assign(kCells + 1, 0);
  map.water_level_cm.assign(kCells, water_cm);
  map.flow_cm_s.assign(2 * kCells, 0);
  map.water_kind.assign(kCells, 0);
  map.sea_level_cm = 0;
  return map;
}

// Products beyond a long's range add nothing; 2^63 is beyond it though the largest long
// rounds to it as a double.
TEST(ReliefHeight, ProductsBeyondTheLongRangeAddNothing) {
  struct Case {
    float noise;
    std::int32_t base_cm;
    std::int32_t scale_cm;
    std::int32_t want_cm;
  };
  const Case cases[] = {
      {0.5f, 100, 301, 251},                                         // 150.5 rounds away from zero
      {-0.5f, 100, 301, -51},
      {4294967296.0f, 7, 1 << 30, 7},                                // 2^62: wraps through 32 bits to 0
      {4294967296.0f, 7, std::numeric_limits<std::int32_t>::min(), 7},  // -2^63: in range, wraps to 0
      {-4294967296.0f, 7, std::numeric_limits<std::int32_t>::min(), 7}, // 2^63: out of range
      {std::numeric_limits<float>::infinity(), 7, 1, 7},
      {std::numeric_limits<float>::quiet_NaN(), 7, 1, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReliefHeightCm(c.noise, c.base_cm, c.scale_cm), c.want_cm) << c.noise << " x " << c.scale_cm;
  }
}

TEST(FillGroundSample, WaterKindsTable) {
  const ErosionSettings& settings = *Builtin().Root().erosion();
  struct Case {
    const char* name;
    std::int32_t water_cm;
    std::int32_t ground_cm;
    std::int32_t river_dc;  // river node offset from the nearest node along x; 99: none
    std::uint8_t water;
    std::int32_t level;
  };
  const Case cases[] = {
      {"level at the ground is dry", 100, 100, 0, 0, 100},
      {"level below the ground is dry, even on a river node", 50, 80, 0, 0, 50},
      {"dry land below sea level reports the sea level", -50, 10, 99, 0, 0},
      {"submerged at sea level is sea even next to a river", -50, -10, 1, 1, 0},
      {"above sea level is a lake", 200, 100, 99, 2, 200},
      {"a lake beside a river node is river", 200, 100, 1, 3, 200},
      {"a river two nodes away leaves a lake", 200, 100, 2, 2, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErosionMap map = FlatMap(c.water_cm);
    // The point (0, 0) has nearest node (256, 256).
    if (c.river_dc != 99) map.water_kind[Node(256 + c.river_dc, 256)] = 3;
    std::fill(map.flow_cm_s.begin(), map.flow_cm_s.end(), 250);
    const GroundSample s = FillGroundSample(map, settings, c.ground_cm, 0, 0, 0.0, 0.0);
    EXPECT_EQ(s.water, c.water);
    EXPECT_EQ(s.water_level_cm, c.level);
    EXPECT_EQ(s.ground_cm, c.ground_cm);
    EXPECT_EQ(s.matter, c.water == 0 ? 0u : matter::NameHash("water"));
    EXPECT_FLOAT_EQ(s.flow[0], c.water == 0 ? 0.0f : 2.5f);
    EXPECT_FLOAT_EQ(s.flow[1], c.water == 0 ? 0.0f : 2.5f);
  }
}

TEST(FillGroundSample, FlowIsBilinearAndClampedAtTheFarEdge) {
  const ErosionSettings& settings = *Builtin().Root().erosion();
  ErosionMap map = FlatMap(500);
  for (std::int32_t r = 0; r < 513; ++r) {
    map.flow_cm_s[2 * Node(512, r)] = 1000;      // x component, last column
    map.flow_cm_s[2 * Node(1, r) + 1] = -400;    // z component, second column
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x;
    float fx;
    float fz;
  };
  const Case cases[] = {
      {4096.0, 10.0f, 0.0f}, {1e12, 10.0f, 0.0f}, {-4096.0, 0.0f, 0.0f}, {-4088.0, 0.0f, -2.0f}, {nan, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const GroundSample s = FillGroundSample(map, settings, 0, 0, 0, c.x, 0.0);
    EXPECT_NEAR(s.flow[0], c.fx, 1e-5);
    EXPECT_NEAR(s.flow[1], c.fz, 1e-5);
  }
}

class GroundSamples : public ::testing::Test {
 protected:
  const ecs::WorldSeed world{42, static_cast<std::uint32_t>(Builtin().GeneratorVersion())};
};

TEST_F(GroundSamples, WholeMetreSquaresAndTheOutside) {
  const TerrainGenerator& g = Builtin();
  const auto ground = [&](double x, double z) { return g.SampleGround(world, x, z).ground_cm; };
  EXPECT_EQ(ground(-0.5, 3.0), ground(-1.0, 3.0));
  EXPECT_EQ(ground(10.99, 3.2), ground(10.0, 3.0));
  EXPECT_EQ(ground(4096.9, 0.0), ground(4096.0, 0.0));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [x, z] : std::vector<std::pair<double, double>>{
           {4097.0, 0.0}, {0.0, -4097.0}, {nan, 0.0}, {0.0, inf}, {-inf, 0.0}, {1e300, 1e300}, {4294967296.0 * 64, 0.0}}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(ground(x, z), -1600);
  }
  // A far point beyond 32 bits must not wrap back onto the island.
  EXPECT_EQ(ground(4294967296.0 + 10.0, 10.0), -1600);
}

TEST_F(GroundSamples, GridAgreesWithSinglePointsAndVersionMismatchIsEmpty) {
  const TerrainGenerator& g = Builtin();
  const std::vector<GroundSample> grid = g.SampleGroundGrid(world);
  ASSERT_EQ(grid.size(), kCells);
  int wet = 0;
  for (std::size_t i = 0; i < grid.size(); i += 997) {
    const double x = static_cast<double>(i % 513) * 16 - 4096, z = static_cast<double>(i / 513) * 16 - 4096;
    const GroundSample s = g.SampleGround(world, x, z);
    SCOPED_TRACE(i);
    EXPECT_EQ(grid[i].ground_cm, s.ground_cm);
    EXPECT_EQ(grid[i].water, s.water);
    EXPECT_EQ(grid[i].water_level_cm, s.water_level_cm);
    EXPECT_EQ(grid[i].flow[0], s.flow[0]);
    wet += s.water != 0;
  }
  EXPECT_GT(wet, 0);  // the island is surrounded by sea

  const ecs::WorldSeed other{42, world.generator_version + 1};
  const GroundSample zero = g.SampleGround(other, 0.0, 0.0);
  EXPECT_EQ(zero.water, 0);
  EXPECT_EQ(zero.matter, 0u);
  EXPECT_EQ(zero.ground_cm, 0);
  EXPECT_EQ(zero.water_level_cm, 0);
  EXPECT_EQ(zero.flow[0], 0.0f);
  EXPECT_TRUE(g.SampleGroundGrid(other).empty());
}

}  // namespace
}  // namespace kemlin::worldgen
