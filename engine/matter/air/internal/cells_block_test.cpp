#include <gtest/gtest.h>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/air/internal/test_support.h"

namespace kemlin::matter::air {
namespace {

using serialize::StateChunk;
using test::BuiltInTable;
using test::Release;

std::vector<std::uint8_t> Le(std::initializer_list<std::uint64_t> words) {
  std::vector<std::uint8_t> out;
  for (const std::uint64_t w : words) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

std::vector<std::uint8_t> Entry(std::uint8_t slot, std::uint16_t cell, std::int64_t mass, std::int64_t heat) {
  std::vector<std::uint8_t> out{slot, static_cast<std::uint8_t>(cell), static_cast<std::uint8_t>(cell >> 8)};
  for (const std::uint64_t w : {static_cast<std::uint64_t>(mass), static_cast<std::uint64_t>(heat)}) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

TEST(AirCellsBlockTest, BrickKeysPackIntoThreeFieldsPlusOne) {
  struct Case {
    BrickKey key;
    std::uint64_t x, y, z;
  };
  const Case cases[] = {{{0, 0, 0}, 0x100000, 0x100000, 0x100000},
                        {{-1, 0, 0}, 0x0FFFFF, 0x100000, 0x100000},
                        {{1, 2, 3}, 0x100001, 0x100002, 0x100003},
                        {{-1048576, 1048575, -1048576}, 0, 0x1FFFFF, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(PackBrickKey(c.key), (c.x | c.y << 21 | c.z << 42) + 1);
    EXPECT_EQ(UnpackBrickKey(PackBrickKey(c.key)), c.key);
  }
}

TEST(AirCellsBlockTest, SavesSlotsByNameAndCellsWithHeatAlone) {
  AirStore store;
  std::vector<GasTransfer> outbox;
  Intake(store, {Release("carbon_dioxide", 5, 7, 0, 0, 0), Release("air", 9, 0, 2000, 0, 0)}, BuiltInTable(),
         nullptr, 15, outbox);
  store.bricks.at(BrickKey{0, 0, 0}).heat[1 * 512 + 3] = -4;  // heat without mass is kept
  std::vector<StateChunk> records;
  SaveCells(store, BuiltInTable(), records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].key, 0u);
  // Slots follow the record order: x 0 (carbon dioxide) before x 2000 (air).
  EXPECT_EQ(records[0].bytes, Le({2, NameHash("carbon_dioxide"), NameHash("air")}));
  std::vector<std::uint8_t> bytes = Entry(0, 0, 5, 7);
  for (const auto b : Entry(1, 1, 9, 0)) bytes.push_back(b);
  for (const auto b : Entry(1, 3, 0, -4)) bytes.push_back(b);
  EXPECT_EQ(records[1].bytes, bytes);

  AirStore back;
  ASSERT_TRUE(RestoreCells(back, BuiltInTable(), records));
  std::vector<StateChunk> again;
  SaveCells(back, BuiltInTable(), again);
  EXPECT_EQ(again, records);
  EXPECT_EQ(back.bricks.at(BrickKey{0, 0, 0}).initialised, 0);
}

TEST(AirCellsBlockTest, MalformedRecordsFailAndLeaveTheAirEmpty) {
  const std::uint64_t co2 = NameHash("carbon_dioxide");
  struct Case {
    const char* what;
    std::vector<StateChunk> records;
  };
  const Case cases[] = {
      {"no header", {StateChunk{5, {}}}},
      {"short header", {StateChunk{0, {1, 0, 0}}}},
      {"nine slots", {StateChunk{0, Le({9, co2, co2, co2, co2, co2, co2, co2, co2, co2})}}},
      {"header longer than its slots", {StateChunk{0, Le({1, co2, 0})}}},
      {"unknown matter", {StateChunk{0, Le({1, NameHash("carbon dioxide")})}}},
      {"brick of 20 bytes", {StateChunk{0, Le({1, co2})}, StateChunk{7, std::vector<std::uint8_t>(20)}}},
      {"slot at n", {StateChunk{0, Le({1, co2})}, StateChunk{7, Entry(1, 0, 1, 1)}}},
      {"cell 512", {StateChunk{0, Le({1, co2})}, StateChunk{7, Entry(0, 512, 1, 1)}}},
  };
  for (const Case& c : cases) {
    AirStore store;
    std::vector<GasTransfer> outbox;
    Intake(store, {Release("air", 5, 7, 0, 0, 0)}, BuiltInTable(), nullptr, 15, outbox);
    EXPECT_FALSE(RestoreCells(store, BuiltInTable(), c.records)) << c.what;
    EXPECT_TRUE(store.gases.empty()) << c.what;
    EXPECT_TRUE(store.bricks.empty()) << c.what;
  }
  AirStore store;
  EXPECT_TRUE(RestoreCells(store, BuiltInTable(), {}));
  // Found by the fuzzer: no slots and a brick record without entries. The brick restores
  // empty; saving it writes the header alone, which restores to no bricks.
  const std::vector<StateChunk> empty_brick{StateChunk{0, Le({0})}, StateChunk{70, {}}};
  ASSERT_TRUE(RestoreCells(store, BuiltInTable(), empty_brick));
  EXPECT_EQ(store.bricks.size(), 1u);
  std::vector<StateChunk> saved;
  SaveCells(store, BuiltInTable(), saved);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].bytes, Le({0}));
  ASSERT_TRUE(RestoreCells(store, BuiltInTable(), saved));
  EXPECT_TRUE(store.bricks.empty());
  // Slots alone, no brick with gas: the header restores to slots and no bricks.
  const std::vector<StateChunk> header{StateChunk{0, Le({1, co2})}};
  EXPECT_TRUE(RestoreCells(store, BuiltInTable(), header));
  EXPECT_EQ(store.gases.size(), 1u);
  EXPECT_TRUE(store.bricks.empty());
}

}  // namespace
}  // namespace kemlin::matter::air
