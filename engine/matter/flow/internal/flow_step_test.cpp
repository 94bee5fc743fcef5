#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/matter/flow/api/flow_step.h"
#include "engine/jobs/tests/test_pool.h"

namespace kemlin::matter::flow {

using jobs::test::TestPool;
namespace {

using tiles::TileCoord;

std::uint64_t Fnv(std::uint64_t hash, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t k = 0; k < size; ++k) hash = (hash ^ p[k]) * 0x100000001b3ull;
  return hash;
}

// Every byte of level 0: live tiles, their values and the parked tiles' blobs.
std::uint64_t FieldHash(const tiles::TileField& field) {
  const tiles::TileSlot& level = field.slot(0);
  std::uint64_t hash = 0xcbf29ce484222325ull;
  hash = Fnv(hash, level.tiles.data(), level.tiles.size() * sizeof(TileCoord));
  hash = Fnv(hash, level.data.data(), level.data.size() * sizeof(std::int32_t));
  for (const auto& [tile, blob] : level.stored) {
    hash = Fnv(hash, &tile, sizeof tile);
    hash = Fnv(hash, blob.data(), blob.size());
  }
  return hash;
}

struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::int32_t Below(std::int32_t n) { return static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(n)); }
};

// Ground for the 3 x 3 tiles around the origin: a slope towards +x with pools cut into it.
void LayGround(tiles::TileField& field) {
  std::vector<TileCoord> tiles;
  for (std::int32_t y = -1; y <= 1; ++y) {
    for (std::int32_t x = -1; x <= 1; ++x) tiles.push_back({x, y});
  }
  field.AddTiles(0, tiles);
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    auto ground = field.LiveValues(0, t, kGroundChannel);
    for (int i = 0; i < 32; ++i) {
      for (int j = 0; j < 32; ++j) {
        const std::int32_t x = tiles[t].x * 32 + j;
        const std::int32_t z = tiles[t].y * 32 + i;
        std::int32_t mm = -x * 15 + ((x * 37 + z * 11) % 7) * 20;
        if (((x + 64) / 6 + (z + 64) / 6) % 3 == 0) mm -= 400;
        ground[static_cast<std::size_t>(i * 32 + j)] = mm;
      }
    }
  }
}

struct FlowRun {
  std::vector<std::uint64_t> hashes;
  std::int64_t added = 0;
  std::int64_t removed = 0;
  std::size_t slept = 0;
  std::size_t woken = 0;
};

FlowRun Simulate(std::int32_t workers, int steps) {
  TestPool pool(workers);
  auto field = MakeLiquidTiles();
  LayGround(*field);
  swe::Solver solver;
  CalmSteps calm;
  Random random{0x9e3779b97f4a7c15ull};
  FlowRun run;
  const swe::Params params;
  for (int step = 0; step < steps; ++step) {
    // Deliveries, mostly in the first half so the second half can settle and sleep.
    if (step < steps / 2 || random.Below(8) == 0) {
      const TileCoord tile{random.Below(3) - 1, random.Below(3) - 1};
      field->AddTiles(0, std::span<const TileCoord>(&tile, 1));
      const std::size_t index = *field->LiveIndex(0, tile);
      const std::int32_t amount = random.Below(40000);
      field->LiveValues(0, index, kDepthChannel)[static_cast<std::size_t>(random.Below(1024))] += amount;
      run.added += amount;
    }
    // A draw from a live cell.
    const tiles::TileSlot& level = field->slot(0);
    if (!level.tiles.empty() && random.Below(2) == 0) {
      const std::size_t index = static_cast<std::size_t>(random.Below(static_cast<std::int32_t>(level.tiles.size())));
      std::int32_t& depth = field->LiveValues(0, index, kDepthChannel)[static_cast<std::size_t>(random.Below(1024))];
      const std::int32_t take = std::min(depth, random.Below(20000));
      depth -= take;
      run.removed += take;
    }
    const FlowStepResult result = RunFlowStep(solver, pool.scheduler(), *field, params, 16, calm);
    run.slept += result.slept.size();
    run.woken += result.woken.size();
    const std::int64_t total = field->SumChannel(0, kDepthChannel);
    if (total != run.added - run.removed) {
      ADD_FAILURE() << "step " << step << ": " << total << " held, " << run.added - run.removed << " expected";
      break;
    }
    run.hashes.push_back(FieldHash(*field));
  }
  return run;
}

TEST(LiquidFlowStep, ConservedAndIdenticalForAnyWorkerCount) {
  constexpr int kSteps = 2000;
  const FlowRun one = Simulate(1, kSteps);
  ASSERT_EQ(one.hashes.size(), static_cast<std::size_t>(kSteps));
  EXPECT_GT(one.slept, 0u);  // the scene exercises parked tiles
  EXPECT_GT(one.woken, 0u);
  for (const std::int32_t workers : {2, 16}) {
    const FlowRun other = Simulate(workers, kSteps);
    ASSERT_EQ(other.hashes.size(), one.hashes.size()) << workers;
    for (std::size_t k = 0; k < one.hashes.size(); ++k) {
      ASSERT_EQ(other.hashes[k], one.hashes[k]) << workers << " workers, step " << k;
    }
  }
}

TEST(LiquidFlowStep, CalmTilesSleepAndMissingGroundNeverDoes) {
  auto field = MakeLiquidTiles();
  const std::vector<TileCoord> tiles = {{0, 0}, {5, 5}};
  field->AddTiles(0, tiles);
  auto ground = field->LiveValues(0, 0, kGroundChannel);
  std::fill(ground.begin(), ground.end(), 0);
  field->LiveValues(0, 0, kDepthChannel)[500] = 1000;  // a film too thin to flow
  swe::Solver solver;
  CalmSteps calm;
  const swe::Params params;
  for (int k = 1; k <= 3; ++k) {
    const FlowStepResult result = RunFlowStep(solver, nullptr, *field, params, 4, calm);
    EXPECT_TRUE(result.slept.empty()) << k;
    EXPECT_EQ(calm.at(tiles[0]), k);
  }
  const FlowStepResult result = RunFlowStep(solver, nullptr, *field, params, 4, calm);
  EXPECT_EQ(result.slept, std::vector<TileCoord>{tiles[0]});
  EXPECT_EQ(field->slot(0).tiles, std::vector<TileCoord>{tiles[1]});
  EXPECT_TRUE(field->FindTile(0, tiles[0]));  // parked with its liquid
  EXPECT_EQ(field->SumChannel(0, kDepthChannel), 1000);
  EXPECT_EQ(calm.count(tiles[0]), 0u);
  for (int k = 0; k < 10; ++k) RunFlowStep(solver, nullptr, *field, params, 4, calm);
  EXPECT_EQ(calm.at(tiles[1]), 14);  // no ground: keeps counting, stays live
  EXPECT_EQ(MissingGround(*field), std::vector<TileCoord>{tiles[1]});
}

TEST(LiquidFlowStep, MovingOnceRestartsTheCalmCount) {
  auto field = MakeLiquidTiles();
  const TileCoord tile{0, 0};
  field->AddTiles(0, std::span<const TileCoord>(&tile, 1));
  auto ground = field->LiveValues(0, 0, kGroundChannel);
  std::fill(ground.begin(), ground.end(), 0);
  swe::Solver solver;
  CalmSteps calm;
  const swe::Params params;
  for (int k = 0; k < 3; ++k) RunFlowStep(solver, nullptr, *field, params, 4, calm);
  EXPECT_EQ(calm.at(tile), 3);
  field->LiveValues(0, 0, kDepthChannel)[10 * 32 + 10] = 80000;  // a splash
  RunFlowStep(solver, nullptr, *field, params, 4, calm);
  EXPECT_EQ(calm.count(tile), 0u);
  std::fill(field->LiveValues(0, 0, kDepthChannel).begin(), field->LiveValues(0, 0, kDepthChannel).end(), 0);
  std::fill(field->LiveValues(0, 0, kFaceXChannel).begin(), field->LiveValues(0, 0, kFaceXChannel).end(), 0);
  std::fill(field->LiveValues(0, 0, kFaceZChannel).begin(), field->LiveValues(0, 0, kFaceZChannel).end(), 0);
  RunFlowStep(solver, nullptr, *field, params, 4, calm);
  EXPECT_EQ(calm.at(tile), 1);
}

}  // namespace
}  // namespace kemlin::matter::flow
