#include <gtest/gtest.h>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/items/api/item_kind_table.h"
#include "engine/items/api/items.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/vessel/api/vessel.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::matter::vessel {
namespace {

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

TEST(VesselModuleTest, ABucketDippedInATestRiverFillsThroughTheLedger) {
  kecs::world world;
  world.import<Vessels>();
  ASSERT_NE(world.get<VesselView>(), nullptr);
  EXPECT_EQ(world.get<VesselView>()->vessels, nullptr);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<VesselView>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<VesselCommands>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<items::Item>()).persistent);
  EXPECT_NE(world.lookup("::kemlin::matter::vessel::Vessels::VesselStep").id(), 0u);
  bool registered = false;
  for (const auto& listed : serialize::ListStateStores(world, serialize::kSelectAll)) {
    registered = registered || listed.store.name == "kemlin::matter::vessel::Store";
  }
  EXPECT_TRUE(registered);

  const std::uint64_t bucket = NameHash("bucket");
  world.set(items::ItemKindTable{{{bucket, 10000, 0, 0}}, {}});
  world.entity().set(items::Item{bucket, 1}).set(ecs::Position{2, 0, 0}).set(ecs::AssignedStableId(9));
  Tick(world);
  ASSERT_NE(world.get<VesselView>()->vessels, nullptr);
  ASSERT_EQ(world.get<VesselView>()->vessels->size(), 1u);
  const std::uint16_t party = world.get<VesselView>()->party;
  const ExchangeLedger& ledger = *world.get<ExchangeLedger>();
  EXPECT_EQ(ledger.names[party], "vessel");

  world.get_mut<VesselCommands>()->commands.push_back({ecs::AssignedStableId(9), 0});
  Tick(world);
  ASSERT_EQ(ledger.sealed_requests.size(), 1u);
  const DrawRequest request = ledger.sealed_requests[0];
  EXPECT_EQ(request.amount_mg, 160000);
  // The test river answers at the request's point with 3,000 mg of water.
  const std::uint16_t water = NameIndex(world.get<MatterTable>()->matter_names, "water");
  Exchange answer;
  answer.from = request.to;
  answer.to = request.from;
  answer.matter = water;
  answer.amount_mg = 3000;
  answer.heat_mj = 12;
  answer.position_mm = request.position_mm;
  ASSERT_TRUE(world.get_mut<ExchangeLedger>()->Post(answer));
  // A dipped bucket asks every tick, so the answer finds a pending fill at its point.
  world.get_mut<VesselCommands>()->commands.push_back({ecs::AssignedStableId(9), 0});
  Tick(world);  // sealed at the end of this tick
  Tick(world);  // taken by the next step
  const Vessel& vessel = world.get<VesselView>()->vessels->at(0);
  EXPECT_EQ(vessel.contents.matters[0], water);
  EXPECT_EQ(vessel.contents.masses_mg[0], 3000);
  EXPECT_NEAR(vessel.volume_ml, 3000.0 / 998, 1e-9);
}

}  // namespace
}  // namespace kemlin::matter::vessel
