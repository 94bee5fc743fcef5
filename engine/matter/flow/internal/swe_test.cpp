#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/matter/flow/api/swe.h"

namespace kemlin::matter::flow::swe {
namespace {

using tiles::TileCoord;

// One live tile at (0, 0) whose cells all stand on `wall_mm` of dry ground.
struct OneTile {
  std::shared_ptr<tiles::TileField> field = MakeLiquidTiles();
  Solver solver;

  explicit OneTile(std::int32_t wall_mm) {
    const TileCoord tile{0, 0};
    field->AddTiles(0, std::span<const TileCoord>(&tile, 1));
    auto ground = field->LiveValues(0, 0, kGroundChannel);
    std::fill(ground.begin(), ground.end(), wall_mm);
  }
  std::int32_t& At(std::int32_t channel, int i, int j) { return field->LiveValues(0, 0, channel)[i * 32 + j]; }
  std::int64_t Total() const { return field->SumChannel(0, kDepthChannel); }
};

TEST(SweSolver, InverseCubeRootMatchesThePower) {
  for (const double h : {1e-6, 1e-3, 0.25, 1.0, 3.0, 40.0}) {
    EXPECT_NEAR(InverseCubeRoot(h), std::pow(h, -1.0 / 3.0), 1e-9 * std::pow(h, -1.0 / 3.0)) << h;
  }
}

struct PairCase {
  const char* name;
  std::int32_t ground_a, depth_a, ground_b, depth_b;
  int sign;  // of the x-face volume between them after one step
};

// Two cells side by side inside walls of 1 m, which never take part (their flow depth is 0).
TEST(SweSolver, PairOfCellsTable) {
  const Params params;
  const std::vector<PairCase> cases = {
      {"dry cells never exchange", 0, 0, -900, 0, 0},
      {"flat surface over uneven ground is still", 0, 5000, 2, 3000, 0},
      {"missing ground takes nothing", 0, 50000, kMissingGround, 0, 0},
      {"film of exactly the wet depth does not flow", 0, 1000, -900, 0, 0},
      {"one micrometre more flows", 0, 1001, -900, 0, 1},
      {"downhill flows towards -x", -900, 0, 0, 20000, -1},
  };
  for (const PairCase& c : cases) {
    OneTile tile(1000);
    tile.At(kGroundChannel, 5, 5) = c.ground_a;
    tile.At(kDepthChannel, 5, 5) = c.depth_a;
    tile.At(kGroundChannel, 5, 6) = c.ground_b;
    tile.At(kDepthChannel, 5, 6) = c.depth_b;
    const std::int64_t before = tile.Total();
    Step(tile.solver, nullptr, *tile.field, params);
    const std::int32_t v = tile.At(kFaceXChannel, 5, 5);
    EXPECT_EQ((v > 0) - (v < 0), c.sign) << c.name;
    EXPECT_EQ(tile.Total(), before) << c.name;
    EXPECT_GE(tile.At(kDepthChannel, 5, 5), 0) << c.name;
  }
}

TEST(SweSolver, FroudeLimitStoresTheLimitRounded) {
  const Params params;
  OneTile tile(1000);
  tile.At(kGroundChannel, 5, 5) = 0;
  tile.At(kDepthChannel, 5, 5) = 1001;
  tile.At(kGroundChannel, 5, 6) = -900;
  Step(tile.solver, nullptr, *tile.field, params);
  const double h = 1001 * 1e-6;
  const double limit = std::sqrt(params.gravity * (params.max_froude * params.max_froude) * (h * h * h));
  EXPECT_EQ(tile.At(kFaceXChannel, 5, 5), static_cast<std::int32_t>(limit * (params.dt * 1e6) + 0.5));
}

TEST(SweSolver, LimiterNeverGivesMoreThanACellHolds) {
  Params params;
  params.dt = 1.0;
  params.max_froude = 100.0;
  OneTile tile(0);
  tile.At(kGroundChannel, 10, 10) = 10000;
  tile.At(kDepthChannel, 10, 10) = 2000;
  Step(tile.solver, nullptr, *tile.field, params);
  EXPECT_EQ(tile.Total(), 2000);
  const auto depth = tile.field->LiveValues(0, 0, kDepthChannel);
  for (const std::int32_t d : depth) ASSERT_GE(d, 0);
  EXPECT_LT(tile.At(kDepthChannel, 10, 10), 2000);
  EXPECT_GT(tile.At(kDepthChannel, 10, 11), 0);
  EXPECT_GT(tile.At(kDepthChannel, 9, 10), 0);
}

TEST(SweSolver, MovingCornerKeepsItsLiquidAndWakesBothNeighbours) {
  const Params params;
  OneTile tile(0);
  tile.At(kDepthChannel, 31, 31) = 50000;
  tile.At(kGroundChannel, 30, 31) = -500;
  const StepResult result = Step(tile.solver, nullptr, *tile.field, params);
  EXPECT_EQ(result.wake, (std::vector<TileCoord>{{1, 0}, {0, 1}}));
  EXPECT_TRUE(result.calm.empty());
  EXPECT_EQ(tile.Total(), 50000);
  EXPECT_EQ(tile.At(kFaceXChannel, 31, 31), 0);
  EXPECT_EQ(tile.At(kFaceZChannel, 31, 31), 0);
}

TEST(SweSolver, TileWithoutGroundStaysCalm) {
  const Params params;
  auto field = MakeLiquidTiles();
  const TileCoord tile{-3, 7};
  field->AddTiles(0, std::span<const TileCoord>(&tile, 1));
  field->LiveValues(0, 0, kDepthChannel)[100] = 40000;
  Solver solver;
  const StepResult result = Step(solver, nullptr, *field, params);
  EXPECT_EQ(result.calm, std::vector<TileCoord>{tile});
  EXPECT_TRUE(result.wake.empty());
  EXPECT_EQ(field->LiveValues(0, 0, kDepthChannel)[100], 40000);
}

// Liquid crosses the shared edge of two tiles in both directions and arrives whole.
TEST(SweSolver, LiquidCrossesTileEdges) {
  const Params params;
  auto field = MakeLiquidTiles();
  const std::vector<TileCoord> tiles = {{0, 0}, {1, 0}, {0, 1}};
  field->AddTiles(0, tiles);
  for (std::size_t t = 0; t < 3; ++t) {
    auto ground = field->LiveValues(0, t, kGroundChannel);
    std::fill(ground.begin(), ground.end(), 0);
  }
  // Tiles in order (0,0), (1,0), (0,1): pour into the +x corner of the first.
  field->LiveValues(0, 0, kDepthChannel)[31 * 32 + 31] = 300000;
  Solver solver;
  for (int k = 0; k < 200; ++k) Step(solver, nullptr, *field, params);
  EXPECT_EQ(field->SumChannel(0, kDepthChannel), 300000);
  EXPECT_GT(field->LiveValues(0, 1, kDepthChannel)[31 * 32 + 0], 0);
  EXPECT_GT(field->LiveValues(0, 2, kDepthChannel)[0 * 32 + 31], 0);
}

}  // namespace
}  // namespace kemlin::matter::flow::swe
