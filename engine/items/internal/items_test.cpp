#include "engine/items/api/items.h"

#include <gtest/gtest.h>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/items/api/item_kind_table.h"

namespace kemlin::items {
namespace {

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

class ItemsTest : public ::testing::Test {
 protected:
  ItemsTest() {
    world.import<Items>();
    item = world.entity().set(Item{7, 1}).set(ecs::Position{1, 2, 3}).set(ecs::AssignedStableId(1));
    holder = world.entity().set(ecs::Position{10, 20, 30}).set(ecs::AssignedStableId(2));
    other = world.entity().set(ecs::Position{-5, 0, 0}).set(ecs::AssignedStableId(3));
  }
  void Request(std::uint64_t item_no, std::uint64_t holder_no, std::uint16_t slot, std::uint8_t action) {
    world.entity().set(ItemRequest{ecs::AssignedStableId(item_no), ecs::AssignedStableId(holder_no), slot, action, 0, 0});
  }
  int Requests() {
    int n = 0;
    world.query<const ItemRequest>().each([&n](const ItemRequest&) { ++n; });
    return n;
  }
  kecs::world world;
  kecs::entity item, holder, other;
};

TEST_F(ItemsTest, TakeAndReleaseFollowTheirRules) {
  struct Case {
    const char* what;
    std::uint64_t item, holder;
    std::uint16_t slot;
    std::uint8_t action;
    bool held_after;
    std::uint64_t holder_after;
  };
  // Applied in sequence on one world.
  const Case cases[] = {
      {"a missing holder takes nothing", 1, 99, 0, kTakeItem, false, 0},
      {"a missing item changes nothing", 42, 2, 0, kTakeItem, false, 0},
      {"an unknown action is dropped", 1, 2, 0, 9, false, 0},
      {"a holder takes a loose item", 1, 2, 0, kTakeItem, true, 2},
      {"a held item cannot be taken again", 1, 3, 0, kTakeItem, true, 2},
      {"another holder cannot release it", 1, 3, 0, kReleaseItem, true, 2},
      {"the wrong slot cannot release it", 1, 2, 1, kReleaseItem, true, 2},
      {"its holder releases it", 1, 2, 0, kReleaseItem, false, 0},
  };
  for (const Case& c : cases) {
    Request(c.item, c.holder, c.slot, c.action);
    Tick(world);
    EXPECT_EQ(Requests(), 0) << c.what;
    const HeldBy* held = item.get<HeldBy>();
    EXPECT_EQ(held != nullptr, c.held_after) << c.what;
    if (held != nullptr) {
      EXPECT_EQ(held->holder, ecs::AssignedStableId(c.holder_after)) << c.what;
    }
  }
}

TEST_F(ItemsTest, TwoHoldersAskingInOneTickResolveByIdNotByPostingOrder) {
  Request(1, 3, 0, kTakeItem);
  Request(1, 2, 0, kTakeItem);
  Tick(world);
  ASSERT_NE(item.get<HeldBy>(), nullptr);
  EXPECT_EQ(item.get<HeldBy>()->holder, ecs::AssignedStableId(2));
}

TEST_F(ItemsTest, AHeldItemFollowsItsHolder) {
  Request(1, 2, 0, kTakeItem);
  Tick(world);
  Tick(world);
  EXPECT_EQ(item.get<ecs::Position>()->x, 10);
  holder.set(ecs::Position{4, 5, 6});
  Tick(world);
  EXPECT_EQ(item.get<ecs::Position>()->y, 5);
  EXPECT_EQ(item.get<ecs::Position>()->z, 6);
  Request(1, 2, 0, kReleaseItem);
  Tick(world);
  holder.set(ecs::Position{100, 100, 100});
  Tick(world);
  EXPECT_EQ(item.get<ecs::Position>()->x, 4);  // loose again: stays where it was dropped
}

TEST(ItemKindTableTest, FirstKindAndFirstPropertyInRangeWin) {
  ItemKindTable table;
  table.kinds = {{5, 100, 1, 2}, {5, 200, 0, 0}, {6, 0, 2, 9}};
  table.properties = {{1, 0.5f}, {2, 1.5f}, {2, 2.5f}};
  ASSERT_NE(FindKind(table, 5), nullptr);
  EXPECT_EQ(FindKind(table, 5)->liquid_capacity_ml, 100u);
  EXPECT_EQ(FindKind(table, 9), nullptr);
  EXPECT_FALSE(FindProperty(table, table.kinds[0], 1).has_value());  // outside the range
  EXPECT_EQ(FindProperty(table, table.kinds[0], 2), 1.5f);
  EXPECT_EQ(FindProperty(table, table.kinds[2], 2), 2.5f);  // a range past the end is cut
}

}  // namespace
}  // namespace kemlin::items
