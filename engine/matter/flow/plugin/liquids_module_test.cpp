#include <gtest/gtest.h>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_module.h"
#include "engine/items/api/item_kind_table.h"
#include "engine/items/api/items.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/flow/api/liquids.h"
#include "engine/matter/vessel/api/vessel.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::matter::flow {
namespace {

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

const serialize::StateStore* Block(const kecs::world& world, const std::string& name) {
  for (const auto& listed : serialize::ListStateStores(world, serialize::kSelectAll)) {
    if (listed.store.name == name) return &listed.store;
  }
  return nullptr;
}

TEST(LiquidsModule, ImportKeepsExistingValuesAndRegistersEverything) {
  kecs::world world;
  world.import<Matter>();
  world.component<GroundPatches>();
  GroundPatches early;
  early.patches.push_back(GroundPatch{});
  world.set(early);
  world.import<Liquids>();
  ASSERT_NE(world.get<GroundPatches>(), nullptr);
  EXPECT_EQ(world.get<GroundPatches>()->patches.size(), 1u);
  EXPECT_NE(world.get<GroundRequests>(), nullptr);
  EXPECT_NE(world.get<LiquidExchanges>(), nullptr);
  EXPECT_NE(world.get<LiquidBasinSeed>(), nullptr);
  EXPECT_NE(world.get<LiquidWeather>(), nullptr);
  ASSERT_NE(world.get<LiquidWorld>(), nullptr);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<LiquidWorld>()).derived);
  EXPECT_NE(world.lookup("::kemlin::matter::flow::Liquids::LiquidInputs").id(), 0u);
  EXPECT_NE(world.lookup("::kemlin::matter::flow::Liquids::LiquidStep").id(), 0u);
  EXPECT_NE(Block(world, kTilesBlockName), nullptr);
  EXPECT_NE(Block(world, kSimBlockName), nullptr);
}

TEST(LiquidsModule, PouredLiquidFlowsAndTheSnapshotCountsTheTicks) {
  kecs::world world;
  world.import<Matter>();
  world.import<Liquids>();
  world.get_mut<LiquidExchanges>()->exchanges.push_back({3, 4, 5000});
  constexpr int kTicks = 9;
  for (int k = 0; k < kTicks; ++k) Tick(world);
  const LiquidWorld& liquid = *world.get<LiquidWorld>();
  EXPECT_EQ(liquid.added_ml, 5000);
  EXPECT_EQ(liquid.tiles->SumChannel(0, kDepthChannel), 5000);
  EXPECT_NE(liquid.sim, 0);
  EXPECT_EQ(world.get<ExchangeLedger>()->names[liquid.sim], "flow");
  // The ground never came, so the tile keeps asking.
  EXPECT_EQ(world.get<GroundRequests>()->tiles, (std::vector<tiles::TileCoord>{{0, 0}}));

  const serialize::StateStore* sim = Block(world, kSimBlockName);
  ASSERT_NE(sim, nullptr);
  std::vector<serialize::StateChunk> first;
  sim->save(world, first);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].bytes.size(), 24u + 24u * liquid.calm_steps.size());
  EXPECT_EQ(first[0].bytes[0], kTicks);
  ASSERT_TRUE(sim->restore(world, first));
  std::vector<serialize::StateChunk> second;
  sim->save(world, second);
  EXPECT_EQ(second, first);
}

TEST(LiquidsModule, ABucketFilledOverWetCellsGainsWhatTheCellsLost) {
  kecs::world world;
  world.import<vessel::Vessels>();
  world.import<Liquids>();
  const std::uint64_t bucket = NameHash("bucket");
  world.set(items::ItemKindTable{{{bucket, 10000, 0, 0}}, {}});
  world.entity().set(items::Item{bucket, 1}).set(ecs::Position{2.5, 0, 0.5}).set(ecs::AssignedStableId(9));
  world.get_mut<LiquidExchanges>()->exchanges = {{2, 0, 70}, {1, 0, 30}, {2, 1, 45}};
  Tick(world);
  const std::int64_t poured = world.get<LiquidWorld>()->tiles->SumChannel(0, kDepthChannel);
  ASSERT_EQ(poured, 145);
  for (int k = 0; k < 8; ++k) {
    world.get_mut<vessel::VesselCommands>()->commands.push_back({ecs::AssignedStableId(9), vessel::kFillFromRiver});
    Tick(world);
  }
  for (int k = 0; k < 4; ++k) Tick(world);
  const LiquidWorld& liquid = *world.get<LiquidWorld>();
  const std::int64_t lost = poured - liquid.tiles->SumChannel(0, kDepthChannel);
  EXPECT_GT(lost, 0);
  EXPECT_EQ(lost, liquid.removed_ml);
  ASSERT_NE(world.get<vessel::VesselView>()->vessels, nullptr);
  const vessel::Vessel& filled = world.get<vessel::VesselView>()->vessels->at(0);
  const std::uint16_t water = NameIndex(world.get<MatterTable>()->matter_names, "water");
  std::int64_t gained_mg = 0;
  for (std::size_t k = 0; k < filled.contents.matters.size(); ++k) {
    if (filled.contents.matters[k] == water) gained_mg += filled.contents.masses_mg[k];
  }
  EXPECT_EQ(gained_mg, lost * 1000);
}

TEST(LiquidsModuleDeathTest, WithoutTheMatterModuleImportAborts) {
  EXPECT_DEATH(
      {
        kecs::world world;
        world.import<Liquids>();
      },
      "ecs access: module kemlin::matter::Matter has no system MatterRefresh\n");
}

}  // namespace
}  // namespace kemlin::matter::flow
