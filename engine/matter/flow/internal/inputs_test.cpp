#include <gtest/gtest.h>

#include <vector>

#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/flow/api/inputs.h"

namespace kemlin::matter::flow {
namespace {

using tiles::TileCoord;

MatterTable TwoMatters() {
  MatterTable table;
  table.matter_names = {"granite", "water"};
  table.matters.resize(2);
  MatterRecord& water = table.matters[1];
  water.melt_c = 0;
  water.boil_c = 100;
  water.latent_melt = 334000;
  water.latent_boil = 2257000;
  water.solid.heat_capacity = 2100;
  water.liquid.heat_capacity = 4186;
  water.gas.heat_capacity = 2000;
  table.matters[0].solid.heat_capacity = 790;  // never melts
  return table;
}

struct Scene {
  LiquidWorld world;
  std::vector<GroundPatch> patches;
  std::vector<LiquidExchange> exchanges;
  ExchangeLedger ledger;
  MatterTable table = TwoMatters();
  InputTuning tuning{std::string("water"), 15.0f};
  std::uint16_t vessel = ledger.OpenAccount("vessel");
  std::uint16_t flow = ledger.OpenAccount("flow");

  void Run() { RunInputs(world, patches, exchanges, ledger, table, tuning); }
  std::int32_t Depth(std::int32_t x, std::int32_t z) const {
    return world.tiles->ReadCell(0, TileOfCell(x, z), x & 31, z & 31, kDepthChannel);
  }
  void Pour(std::int32_t x, std::int32_t z, std::int64_t ml) {
    exchanges.push_back({x, z, ml});
    Run();
  }
  Exchange Delivery(std::uint16_t matter, std::int64_t mg, std::int64_t x_mm, std::int64_t z_mm) const {
    Exchange e;
    e.from = vessel;
    e.to = flow;
    e.matter = matter;
    e.amount_mg = mg;
    e.position_mm = {x_mm, 0, z_mm};
    return e;
  }
  DrawRequest Request(std::int64_t mg, std::int64_t x_mm, std::int64_t z_mm, std::int64_t radius) const {
    DrawRequest r;
    r.from = vessel;
    r.to = flow;
    r.matter = 0xFFFF;
    r.amount_mg = mg;
    r.position_mm = {x_mm, 0, z_mm};
    r.radius_mm = radius;
    return r;
  }
};

TEST(LiquidInputs, CellAndTileOfNegativePositions) {
  EXPECT_EQ(TileOfCell(-1, -1), (TileCoord{-1, -1}));
  EXPECT_EQ(CellIndex(-1, -1), 1023);
  EXPECT_EQ(TileOfCell(-33, 0), (TileCoord{-2, 0}));
  EXPECT_EQ(CellIndex(-33, 0), 31);
  EXPECT_EQ(FloorDiv(-1, 1000), -1);
  EXPECT_EQ(FloorDiv(-1000, 1000), -1);
  EXPECT_EQ(FloorDiv(-1001, 1000), -2);
}

struct DeliveryCase {
  const char* name;
  std::uint16_t matter;
  std::int64_t mg;
  std::int64_t x_mm;
  std::int32_t kept_ml;
  std::int64_t returned_mg;
};

TEST(LiquidInputs, DeliveriesTable) {
  const std::vector<DeliveryCase> cases = {
      {"whole millilitres kept, the fraction returned", 1, 2500, 1500, 2, 500},
      {"less than a millilitre goes back", 1, 999, 1500, 0, 999},
      {"another matter goes back whole", 0, 7000, 1500, 0, 7000},
      {"a position off the cell grid goes back whole", 1, 7000, INT64_C(9000000000000000), 0, 7000},
  };
  for (const DeliveryCase& c : cases) {
    Scene s;
    s.Run();  // looks the flow up
    ASSERT_EQ(s.world.sim, s.flow);
    s.ledger.sealed = {s.Delivery(c.matter, c.mg, c.x_mm, -2500)};
    s.Run();
    EXPECT_EQ(s.world.added_ml, c.kept_ml) << c.name;
    if (c.kept_ml > 0) {
      EXPECT_EQ(s.Depth(1, -3), c.kept_ml) << c.name;
      EXPECT_EQ(s.world.tiles->ReadCell(0, TileCoord{0, -1}, 1, 29, kGroundChannel), kMissingGround) << c.name;
    }
    ASSERT_EQ(s.ledger.pending.size(), 1u) << c.name;
    const Exchange& back = s.ledger.pending[0];
    EXPECT_EQ(back.from, s.flow) << c.name;
    EXPECT_EQ(back.to, s.vessel) << c.name;
    EXPECT_EQ(back.matter, c.matter) << c.name;
    EXPECT_EQ(back.amount_mg, c.returned_mg) << c.name;
    EXPECT_EQ(back.heat_mj, 0) << c.name;
  }
}

TEST(LiquidInputs, DrawTakesFromTheNearestCellsFirst) {
  Scene s;
  s.Pour(0, 0, 3);
  s.Pour(1, 0, 10);
  s.ledger.sealed_requests = {s.Request(5000, 400, 500, 3000)};
  s.Run();
  EXPECT_EQ(s.Depth(0, 0), 0);
  EXPECT_EQ(s.Depth(1, 0), 8);
  EXPECT_EQ(s.world.removed_ml, 5);
  ASSERT_EQ(s.ledger.pending.size(), 1u);
  const Exchange& answer = s.ledger.pending[0];
  EXPECT_EQ(answer.to, s.vessel);
  EXPECT_EQ(answer.matter, 1);
  EXPECT_EQ(answer.amount_mg, 5000);
  const double e = LiquidHeatContent(s.table.matters[1], 15.0);
  EXPECT_EQ(answer.heat_mj, static_cast<std::int64_t>(5000.0 * e / 1000.0));
  EXPECT_GT(answer.heat_mj, 0);
}

struct DrawCase {
  const char* name;
  DrawRequest request;
  std::int32_t left_near;  // of 10 ml at cell (0, 0)
  std::int32_t left_far;   // of 10 ml at cell (9, 0)
};

TEST(LiquidInputs, DrawsTable) {
  const Scene base;
  DrawRequest invalid_asker = base.Request(4000, 500, 500, 1000);
  invalid_asker.from = 900;
  DrawRequest flow_asks_itself = base.Request(4000, 500, 500, 1000);
  flow_asks_itself.from = base.flow;
  DrawRequest other_matter = base.Request(4000, 500, 500, 1000);
  other_matter.matter = 0;
  const std::vector<DrawCase> cases = {
      {"under a millilitre takes nothing", base.Request(999, 500, 500, 1000), 10, 10},
      {"a radius of 20 m reaches only 8 m", base.Request(30000, 500, 500, 20000), 0, 10},
      {"a radius that reaches no centre takes nothing", base.Request(4000, 0, 0, 100), 10, 10},
      {"another matter is ignored", other_matter, 10, 10},
      {"an asker the ledger does not know gets nothing", invalid_asker, 10, 10},
      {"the flow asking itself gets nothing", flow_asks_itself, 10, 10},
      {"a position off the grid is ignored", base.Request(4000, INT64_MAX, 500, 1000), 10, 10},
      {"a plain draw", base.Request(4000, 500, 500, 1000), 6, 10},
  };
  for (const DrawCase& c : cases) {
    Scene s;
    s.Pour(0, 0, 10);
    s.Pour(9, 0, 10);
    s.ledger.sealed_requests = {c.request};
    s.Run();
    EXPECT_EQ(s.Depth(0, 0), c.left_near) << c.name;
    EXPECT_EQ(s.Depth(9, 0), c.left_far) << c.name;
    EXPECT_EQ(s.world.removed_ml, 20 - c.left_near - c.left_far) << c.name;
    EXPECT_EQ(s.ledger.pending.size(), c.left_near + c.left_far < 20 ? 1u : 0u) << c.name;
  }
}

TEST(LiquidInputs, EqualDistancesGiveFromSmallerZThenX) {
  Scene s;
  for (const auto& [x, z] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}) s.Pour(x, z, 1);
  s.ledger.sealed_requests = {s.Request(2000, 1000, 1000, 1000)};
  s.Run();
  EXPECT_EQ(s.Depth(0, 0), 0);
  EXPECT_EQ(s.Depth(1, 0), 0);
  EXPECT_EQ(s.Depth(0, 1), 1);
  EXPECT_EQ(s.Depth(1, 1), 1);
}

TEST(LiquidInputs, PatchesExchangesAndTemperature) {
  Scene s;
  s.Pour(40, 5, 3);
  GroundPatch first{40, 5, 1, {}, {{120, 2147483647}, {}, {}, {}}};
  GroundPatch second{40, 5, 2, {}, {{0, 10}, {-70, 2147483647}, {}, {}}};
  GroundPatch broken{41, 5, 5, {}, {}};
  GroundPatch elsewhere{4000, 5, 1, {}, {{5, 6}, {}, {}, {}}};
  s.patches = {first, broken, second, elsewhere};
  s.Pour(40, 5, -5);
  EXPECT_TRUE(s.patches.empty());
  EXPECT_EQ(s.world.tiles->ReadCell(0, TileOfCell(40, 5), 8, 5, kGroundChannel), -70);
  EXPECT_EQ(s.world.tiles->ReadCell(0, TileOfCell(41, 5), 9, 5, kGroundChannel), kMissingGround);
  EXPECT_FALSE(s.world.tiles->FindTile(0, TileOfCell(4000, 5)));
  EXPECT_EQ(s.Depth(40, 5), 0);
  EXPECT_EQ(s.world.added_ml, 3);
  EXPECT_EQ(s.world.removed_ml, 3);
  s.Pour(40, 5, INT64_MAX);
  EXPECT_EQ(s.Depth(40, 5), 2147483647);
  EXPECT_EQ(LiquidHeatContent(s.table.matters[0], -300.0), 0.0);
}

TEST(LiquidInputs, UnknownMatterStillAppliesExchanges) {
  Scene s;
  s.tuning.matter.reset();
  s.Pour(0, 0, 10);
  s.ledger.sealed_requests = {s.Request(4000, 500, 500, 1000)};
  s.Run();
  EXPECT_EQ(s.Depth(0, 0), 10);
  EXPECT_TRUE(s.ledger.pending.empty());
}

}  // namespace
}  // namespace kemlin::matter::flow
