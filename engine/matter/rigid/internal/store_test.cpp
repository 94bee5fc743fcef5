#include <gtest/gtest.h>

#include "engine/matter/rigid/api/rigid_store.h"
#include "engine/matter/rigid/tests/test_ground.h"

namespace kemlin::matter::rigid {
namespace {

using test::Whole;

TEST(RigidStore, CellsAtFindsTheBrickAndSlotOfACell) {
  struct Case {
    std::int32_t x, y, z;
    BrickCoord brick;
    std::uint16_t slot;
  };
  const Case cases[] = {
      {-1, -1, -1, {-1, -1, -1}, 511},
      {8, 0, 0, {1, 0, 0}, 0},
      {0, 0, 0, {0, 0, 0}, 0},
      {3, 5, 2, {0, 0, 0}, 3 + 16 + 320},
      {-9, 16, 7, {-2, 2, 0}, 7 + 56 + 0},
      {-2147483647 - 1, 2147483647, 0, {-268435456, 268435455, 0}, 0 + 448},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.z);
    RigidStore store;
    EXPECT_EQ(CellsAt(store, c.x, c.y, c.z), NaturalCell());
    // Mark the expected slot of the expected brick by hand; CellsAt must read exactly it.
    Brick brick;
    brick.x = c.brick.x;
    brick.y = c.brick.y;
    brick.z = c.brick.z;
    brick.palette.push_back(Whole(test::kRock));
    brick.cells[c.slot] = 1;
    store.bricks.push_back(brick);
    EXPECT_EQ(CellsAt(store, c.x, c.y, c.z), Whole(test::kRock));
    EXPECT_EQ(SetCell(store, c.x, c.y, c.z, Whole(test::kSand)), 2);
    EXPECT_EQ(store.bricks[0].cells[c.slot], 2);
    EXPECT_EQ(store.bricks.size(), 1u);
  }
}

TEST(RigidStore, SetCellKeepsBrickOrderAndSharesPaletteEntries) {
  RigidStore store;
  // A natural record in a missing brick creates none, whatever else it holds.
  GroundCell odd = Whole(test::kRock);
  odd.natural = 1;
  EXPECT_EQ(SetCell(store, 1, 2, 3, odd), 0);
  EXPECT_TRUE(store.bricks.empty());

  const std::int32_t cells[][3] = {{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {9, 0, 0}, {0, 0, 9}, {0, 9, 0}};
  for (const auto& c : cells) SetCell(store, c[0], c[1], c[2], Whole(test::kRock));
  std::vector<BrickCoord> order;
  for (const Brick& b : store.bricks) order.push_back(b.coord());
  const std::vector<BrickCoord> expected = {{0, -1, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 0, 0},
                                            {1, 0, 0},  {0, 0, 1},  {0, 1, 0}};
  EXPECT_EQ(order, expected);

  // An equal record reuses its entry; a natural one in an existing brick sets slot 0.
  EXPECT_EQ(SetCell(store, 1, 0, 0, Whole(test::kRock)), 1);
  EXPECT_EQ(store.bricks[3].palette.size(), 2u);
  EXPECT_EQ(SetCell(store, 0, 0, 0, odd), 0);
  EXPECT_EQ(CellsAt(store, 0, 0, 0), NaturalCell());
  EXPECT_EQ(store.bricks[3].palette.size(), 2u);
  EXPECT_TRUE(store.changed.empty());
  EXPECT_EQ(store.revision, 0u);
}

TEST(RigidStore, CompactRenumbersByFirstUseAndDropsNaturalBricks) {
  RigidStore store;
  Brick brick;
  brick.y = 1;
  brick.palette = {NaturalCell(), Whole(test::kRock), Whole(test::kSand), Whole(test::kWater), Whole(test::kSoft)};
  brick.cells[0] = 3;
  brick.cells[1] = 1;
  brick.cells[2] = 3;
  brick.cells[3] = 2;
  Brick natural;
  natural.palette.push_back(Whole(test::kRock));  // listed, but no cell uses it
  Brick last;
  last.y = 2;
  last.palette.push_back(EmptyCell());
  last.cells[511] = 1;
  store.bricks = {natural, brick, last};
  Compact(store);
  ASSERT_EQ(store.bricks.size(), 2u);
  const std::vector<GroundCell> palette = {NaturalCell(), Whole(test::kWater), Whole(test::kRock), Whole(test::kSand)};
  EXPECT_EQ(store.bricks[0].palette, palette);
  EXPECT_EQ(store.bricks[0].cells[0], 1);
  EXPECT_EQ(store.bricks[0].cells[1], 2);
  EXPECT_EQ(store.bricks[0].cells[2], 1);
  EXPECT_EQ(store.bricks[0].cells[3], 3);
  EXPECT_EQ(store.bricks[0].cells[4], 0);
  EXPECT_EQ(store.bricks[1].coord(), (BrickCoord{0, 2, 0}));

  // Every cell back to natural: the brick goes, the others keep their order.
  for (std::int32_t s = 0; s < 4; ++s) SetCell(store, s, 8, 0, NaturalCell());
  Compact(store);
  ASSERT_EQ(store.bricks.size(), 1u);
  EXPECT_EQ(store.bricks[0].coord(), (BrickCoord{0, 2, 0}));
}

TEST(RigidStore, AFullPaletteCompactsTheStoreFirst) {
  RigidStore store;
  SetCell(store, 0, 0, 0, Whole(test::kRock));
  SetCell(store, 100, 0, 0, Whole(test::kRock));
  Brick& brick = store.bricks[0];
  // Unused entries up to the 16-bit limit.
  while (brick.palette.size() < kMaxPalette) {
    GroundCell filler = test::Cell({{0, 1}, {1, static_cast<std::uint16_t>(brick.palette.size() % 30000 + 1)}});
    filler.parts[2] = {static_cast<std::uint16_t>(brick.palette.size() / 30000), 1};
    filler.count = 3;
    brick.palette.push_back(filler);
  }
  EXPECT_EQ(SetCell(store, 1, 0, 0, Whole(test::kSand)), 2);
  EXPECT_EQ(store.bricks[0].palette.size(), 3u);
  EXPECT_EQ(CellsAt(store, 0, 0, 0), Whole(test::kRock));
  EXPECT_EQ(CellsAt(store, 1, 0, 0), Whole(test::kSand));
  EXPECT_EQ(store.bricks.size(), 2u);
}

TEST(RigidStore, MarkChangedMergesInBrickOrder) {
  RigidStore store;
  MarkChanged(store, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}});
  MarkChanged(store, {{0, 0, 1}, {1, 0, 0}});
  const std::vector<BrickCoord> expected = {{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  EXPECT_EQ(store.changed, expected);
  MarkChanged(store, {{-1, 0, 0}});
  EXPECT_EQ(store.changed, expected);
}

TEST(RigidStore, MovingLeavesTheSourceEmpty) {
  RigidStore store;
  SetCell(store, 0, 0, 0, Whole(test::kRock));
  MarkChanged(store, {{0, 0, 0}});
  store.pending.push_back({});
  store.revision = 5;
  store.ambient_c = 15;
  const RigidStore copy = store;
  EXPECT_EQ(copy.bricks.size(), 1u);
  EXPECT_EQ(copy.revision, 5u);
  RigidStore moved = std::move(store);
  EXPECT_EQ(moved.bricks.size(), 1u);
  EXPECT_EQ(moved.revision, 5u);
  EXPECT_TRUE(store.bricks.empty() && store.changed.empty() && store.pending.empty());  // NOLINT
  EXPECT_EQ(store.revision, 0u);                                                        // NOLINT
  EXPECT_EQ(store.ambient_c, 0.0f);                                                     // NOLINT
}

}  // namespace
}  // namespace kemlin::matter::rigid
