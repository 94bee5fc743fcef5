#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/matter/flow/api/liquid_step.h"

namespace kemlin::matter::flow {
namespace {

using tiles::TileCoord;

std::shared_ptr<const BasinSeed> OneLake(std::int64_t catchment_m2) {
  auto seed = std::make_shared<BasinSeed>();
  seed->stages = {{0, 0, 10}, {100, 1000000, 1000}};
  seed->basins = {{-1, -1, 100, 0, 1000000, catchment_m2, 0, 2, -1}};
  return seed;
}

TEST(LiquidTick, FlowAndBasinSchedules) {
  LiquidWorld world;
  const TileCoord tile{0, 0};
  world.tiles->AddTiles(0, std::span<const TileCoord>(&tile, 1));
  auto ground = world.tiles->LiveValues(0, 0, kGroundChannel);
  std::fill(ground.begin(), ground.end(), 0);
  world.tiles->LiveValues(0, 0, kDepthChannel)[5 * 32 + 5] = 100000;
  const LiquidWeather weather{64, 0, 0};  // 64 um/s: 64 um per second interval
  const auto seed = OneLake(10);
  std::vector<TileCoord> requests = {{9, 9}};
  LiquidSettings settings;
  for (int tick = 0; tick < 129; ++tick) RunLiquidTick(world, nullptr, &weather, seed, requests, settings);
  EXPECT_EQ(world.step, 129u);
  // Three basin steps (ticks 0, 64, 128) of 64 um over 10 m^2.
  EXPECT_EQ(world.basin_volumes_ml, std::vector<std::int64_t>{3 * 640});
  EXPECT_EQ(world.basin_levels_cm, std::vector<std::int32_t>{0});
  EXPECT_EQ(world.seed_hash, SeedHash(*seed));
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(world.tiles->SumChannel(0, kDepthChannel), 100000);
  EXPECT_NE(world.tiles->ReadCell(0, tile, 6, 5, kDepthChannel), 0);  // it flowed
}

TEST(LiquidTick, SeedChangesKeepOrResetTheVolumes) {
  LiquidWorld world;
  std::vector<TileCoord> requests;
  const LiquidWeather weather{64, 0, 0};
  LiquidSettings settings;
  settings.ticks_per_hydrology_step = 1;
  RunLiquidTick(world, nullptr, &weather, OneLake(10), requests, settings);
  ASSERT_EQ(world.basin_volumes_ml, std::vector<std::int64_t>{10});
  RunLiquidTick(world, nullptr, nullptr, OneLake(10), requests, settings);  // same content
  EXPECT_EQ(world.basin_volumes_ml, std::vector<std::int64_t>{10});
  RunLiquidTick(world, nullptr, nullptr, OneLake(11), requests, settings);  // changed
  EXPECT_EQ(world.basin_volumes_ml, std::vector<std::int64_t>{0});
  const std::vector<std::int32_t> levels = world.basin_levels_cm;
  RunLiquidTick(world, nullptr, nullptr, OneLake(11), requests, settings);  // dry, no rain
  EXPECT_EQ(world.basin_levels_cm, levels);
}

TEST(LiquidTick, EmptyLevelStillRefreshesRequestsAndMissingGroundIsAsked) {
  LiquidWorld world;
  std::vector<TileCoord> requests = {{1, 1}};
  const LiquidSettings settings;
  RunLiquidTick(world, nullptr, nullptr, nullptr, requests, settings);
  EXPECT_TRUE(requests.empty());
  const std::vector<TileCoord> tiles = {{-2, 3}, {4, 3}};
  world.tiles->AddTiles(0, tiles);
  RunLiquidTick(world, nullptr, nullptr, nullptr, requests, settings);
  EXPECT_EQ(requests, tiles);
}

}  // namespace
}  // namespace kemlin::matter::flow
