#include <gtest/gtest.h>

#include <bit>

#include "engine/matter/vessel/internal/test_table.h"
#include "engine/matter/vessel/internal/vessel_world.h"

namespace kemlin::matter::vessel {
namespace {

using namespace test;
using serialize::StateChunk;

std::vector<std::uint8_t> Words(std::initializer_list<std::uint64_t> words) {
  std::vector<std::uint8_t> out;
  for (const std::uint64_t w : words) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

VesselWorld Sample() {
  VesselWorld w;
  Vessel empty;
  empty.id = {1, 1};
  empty.contents.heat_mj = 55;  // heat without matter is not saved
  Vessel two;
  two.id = {1, 2};
  two.contents.matters = {kOil, kWater, kNoIndex, kNoIndex};
  two.contents.masses_mg = {300, 70, 0, 0};
  two.contents.count = 2;
  two.contents.heat_mj = -9;
  two.rim = {1.5, -0.25, 1e-300};
  Vessel stray;  // a matter outside the table is written with key 0
  stray.id = {2, 0};
  stray.contents.matters = {77, kNoIndex, kNoIndex, kNoIndex};
  stray.contents.masses_mg = {5, 0, 0, 0};
  stray.contents.count = 1;
  w.vessels = {empty, two, stray};
  w.spill.mass_mg = {0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6};
  w.spill.heat_mj = 12;
  w.spill.x_mm = -1;
  w.spill.y_mm = 2;
  w.spill.z_mm = 3;
  return w;
}

TEST(VesselStoreBlockTest, ChunksMatchTheirLayoutWordForWord) {
  const MatterTable table = SmallTable();
  std::vector<StateChunk> chunks;
  SaveVesselStore(Sample(), table, chunks);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].key, 0u);
  EXPECT_EQ(chunks[0].bytes, Words({1, 2,                                                              //
                                    1, 2, 2, NameHash("oil"), 300, NameHash("water"), 70,             //
                                    static_cast<std::uint64_t>(-9), Bits(1.5), Bits(-0.25), Bits(1e-300),  //
                                    2, 0, 1, 0, 5, 0, 0, 0, 0}));
  EXPECT_EQ(chunks[1].key, 1u);
  // Only indices of the table's rows are written.
  EXPECT_EQ(chunks[1].bytes, Words({12, static_cast<std::uint64_t>(-1), 2, 3, NameHash("salt"), 400}));

  VesselWorld back;
  const std::vector<StateChunk> known{chunks[1]};
  ASSERT_TRUE(RestoreVesselStore(back, table, known));
  EXPECT_EQ(back.spill.mass_mg[kSalt], 400);
  EXPECT_EQ(back.spill.heat_mj, 12);
}

TEST(VesselStoreBlockTest, TwoMattersRestoreToTheSameSlotsAndRimBits) {
  const MatterTable table = SmallTable();
  VesselWorld w = Sample();
  w.vessels.pop_back();
  std::vector<StateChunk> chunks;
  SaveVesselStore(w, table, chunks);
  VesselWorld back;
  back.pending_fills.push_back(PendingFill{});
  ASSERT_TRUE(RestoreVesselStore(back, table, chunks));
  ASSERT_EQ(back.vessels.size(), 1u);  // the heat-only vessel is gone
  EXPECT_EQ(back.vessels[0].contents, w.vessels[1].contents);
  EXPECT_EQ(Bits(back.vessels[0].rim[2]), Bits(1e-300));
  EXPECT_TRUE(back.pending_fills.empty());
  std::vector<StateChunk> again;
  SaveVesselStore(back, table, again);
  EXPECT_EQ(again, chunks);

  VesselWorld none;
  std::vector<StateChunk> nothing;
  SaveVesselStore(none, table, nothing);
  EXPECT_TRUE(nothing.empty());
  ASSERT_TRUE(RestoreVesselStore(back, table, {}));
  EXPECT_TRUE(back.vessels.empty());
  EXPECT_TRUE(back.spill.mass_mg.empty());
}

TEST(VesselStoreBlockTest, MalformedChunksFail) {
  const MatterTable table = SmallTable();
  const std::uint64_t water = NameHash("water"), oil = NameHash("oil");
  struct Case {
    const char* what;
    StateChunk chunk;
  };
  const Case cases[] = {
      {"an unknown matter", {0, Words({1, 1, 0, 1, 1, NameHash("lava"), 5, 0, 0, 0, 0})}},
      {"no matter", {0, Words({1, 1, 0, 1, 0, 0, 0, 0, 0})}},
      {"five matters", {0, Words({1, 1, 0, 1, 5, water, 1, oil, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0})}},
      {"a mass of 0", {0, Words({1, 1, 0, 1, 1, water, 0, 0, 0, 0, 0})}},
      {"a repeated matter", {0, Words({1, 1, 0, 1, 2, water, 1, water, 1, 0, 0, 0, 0})}},
      {"the same id twice",
       {0, Words({1, 2, 0, 1, 1, water, 1, 0, 0, 0, 0, 0, 1, 1, water, 1, 0, 0, 0, 0})}},
      {"ids out of order", {0, Words({1, 2, 0, 2, 1, water, 1, 0, 0, 0, 0, 0, 1, 1, water, 1, 0, 0, 0, 0})}},
      {"a stray word", {0, Words({1, 1, 0, 1, 1, water, 1, 0, 0, 0, 0, 7})}},
      {"a count past the chunk", {0, Words({1, 9, 0, 1, 1, water, 1, 0, 0, 0, 0})}},
      {"a version other than 1", {0, Words({2, 0})}},
      {"a chunk 0 of 8 bytes", {0, Words({1})}},
      {"a pool of 40 bytes", {1, Words({0, 0, 0, 0, water})}},
      {"a pool of 24 bytes", {1, Words({0, 0, 0})}},
      {"a pool with a negative mass", {1, Words({0, 0, 0, 0, water, static_cast<std::uint64_t>(-1)})}},
      {"a pool naming an unknown matter", {1, Words({0, 0, 0, 0, 1234, 5})}},
      {"tag 2", {2, {}}},
      // Found by the fuzzer: one matter twice whose masses add past 64 bits.
      {"a pool sum past 64 bits", {1, Words({0, 0, 0, 0, water, 0x7000000000000000, water, 0x7000000000000000})}},
  };
  for (const Case& c : cases) {
    VesselWorld w;
    const std::vector<StateChunk> chunks{c.chunk};
    EXPECT_FALSE(RestoreVesselStore(w, table, chunks)) << c.what;
  }
  VesselWorld w;
  const std::vector<StateChunk> pool{StateChunk{1, Words({7, 1, 2, 3})}};
  ASSERT_TRUE(RestoreVesselStore(w, table, pool));
  EXPECT_EQ(w.spill.heat_mj, 7);
  EXPECT_EQ(w.spill.z_mm, 3);
}

}  // namespace
}  // namespace kemlin::matter::vessel
