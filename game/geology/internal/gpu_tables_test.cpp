#include "game/geology/api/gpu_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace kemlin::geology {
namespace {

TEST(GpuTables, TheShippedRules) {
  const GeoGpuTables& t = GpuTables();
  const GeoRules& h = t.header;
  EXPECT_EQ(h.foldSeed, 0u);
  EXPECT_EQ(h.lensSeed, 0u);
  EXPECT_EQ(h.veinSeed, 0u);
  EXPECT_EQ(h.strataCount, 5u);
  EXPECT_EQ(h.veinCount, 6u);
  EXPECT_EQ(h.datumM, 60.0f);
  EXPECT_EQ(h.dipX, 0.012f);
  EXPECT_EQ(h.dipZ, -0.006f);
  EXPECT_EQ(h.foldScaleM, 1800.0f);
  EXPECT_EQ(h.foldAmpM, 45.0f);
  EXPECT_EQ(h.lensScaleM, 450.0f);
  EXPECT_EQ(h.tableDepthM, 2.0f);
  EXPECT_EQ(h.tableDepthPerM, 0.06f);
  EXPECT_EQ(h.poreWetRow, 18u);
  EXPECT_EQ(h.poreDryRow, 0u);
  EXPECT_EQ(h.humusRow, 9u);
  EXPECT_EQ(h.soilDepthM, 1.2f);
  EXPECT_EQ(h.soilSlopeLoss, 0.9f);
  EXPECT_EQ(h.humusTop, 0.25f);
  EXPECT_EQ(h.pad, 0u);

  EXPECT_EQ(t.strata.size() * sizeof(GeoStratum), 100u);
  EXPECT_EQ(t.veins.size() * sizeof(GeoVein), 240u);
  EXPECT_EQ(t.rows.size() * sizeof(shader::GeoRow), 380u);
  const std::uint32_t masks[6] = {0x12, 0x14, 0x04, 0x08, 0x01, 0x02};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(t.veins[i].hostMask, masks[i]) << i;
  for (std::size_t i : {4u, 5u}) {
    EXPECT_EQ(t.veins[i].haloWiden, -1.0f);
    EXPECT_EQ(t.veins[i].haloShare, 0.0f);
  }
  EXPECT_EQ(t.veins[1].row, 1u);  // chalcopyrite, widened
  EXPECT_EQ(t.strata[4].weathersTo, 7u);  // grus
  const GeologyTable& rules = BuiltInRules();
  for (std::size_t i = 0; i < rules.rows.size(); ++i) {
    EXPECT_EQ(std::memcmp(&t.rows[i], &rules.rows[i], sizeof(shader::GeoRow)), 0) << i;
  }
}

TEST(GpuTables, OneTablesObjectForEveryThread) {
  std::vector<const GeoGpuTables*> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &GpuTables(); });
  for (std::thread& t : threads) t.join();
  for (const GeoGpuTables* s : seen) EXPECT_EQ(s, &GpuTables());
}

TEST(GpuTables, EmptyArraysHoldOneZeroRecord) {
  GeologyTable rules;
  rules.strata = {StratumRecord{kNoRow, 3, 5, 0.1f, 0.2f}};
  const GeoGpuTables t = PackGpuTables(rules);
  EXPECT_EQ(t.header.strataCount, 1u);
  EXPECT_EQ(t.header.veinCount, 0u);
  ASSERT_EQ(t.veins.size(), 1u);
  ASSERT_EQ(t.rows.size(), 1u);
  const GeoVein zero_vein{};
  const shader::GeoRow zero_row{};
  EXPECT_EQ(std::memcmp(&t.veins[0], &zero_vein, sizeof zero_vein), 0);
  EXPECT_EQ(std::memcmp(&t.rows[0], &zero_row, sizeof zero_row), 0);
  // References the rules leave empty read 0xFFFF in their 32-bit words.
  EXPECT_EQ(t.strata[0].row, 0xFFFFu);
  EXPECT_EQ(t.strata[0].weathersTo, 3u);
  EXPECT_EQ(t.header.humusRow, 0xFFFFu);
  EXPECT_EQ(t.header.poreWetRow, 0xFFFFu);

  VeinRecord vein;  // no hosts, no halo
  vein.ore_row = 2;
  vein.pad = 0xBEEF;  // the bytes after the row are not copied
  rules.veins = {vein};
  const GeoGpuTables one = PackGpuTables(rules);
  ASSERT_EQ(one.veins.size(), 1u);
  EXPECT_EQ(one.veins[0].row, 2u);
  EXPECT_EQ(one.veins[0].hostMask, 0xFFFFFFFFu);
  EXPECT_EQ(one.veins[0].haloWiden, -1.0f);
  EXPECT_EQ(one.veins[0].haloShare, 0.0f);
}

}  // namespace
}  // namespace kemlin::geology
