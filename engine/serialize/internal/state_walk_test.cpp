#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/internal/memory_world.h"
#include "engine/serialize/internal/sample_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <cstdint>
#include <vector>

namespace kemlin::serialize {
namespace {

using sample::Clock;
using sample::Health;
using sample::Position;

struct Body {
  StableIdWords id;
  Position position;
  Health health;
  bool marked;
};

const std::vector<Body> kBodies = {
    {{1, 10}, {10, 1}, {100, 2}, true},
    {{2, 20}, {20, 2}, {80, 0}, false},
    {{0x8000000000000000ull, 1}, {30, 3}, {50, 1}, true},
};

// Builds the same state whatever the creation order.
void Populate(MemoryWorld& world, const sample::Ids& ids, const std::vector<Body>& bodies) {
  for (const Body& body : bodies) {
    const std::uint64_t entity = world.Create();
    world.SetStableId(entity, body.id);
    world.Put(entity, ids.position, body.position);
    world.Put(entity, ids.health, body.health);
    if (body.marked) world.Set(entity, ids.marked, nullptr);
  }
  world.Put(ids.clock, ids.clock, Clock{77});
}

TEST(StateWalkTest, SelectsComponentsAndBlocksByTheirFlags) {
  MemoryWorld world;
  const sample::Ids ids = sample::Register(world);
  Populate(world, ids, kBodies);
  world.Put(world.Create(), ids.cursor, Clock{5});
  FileStateStore(world.Stores(), BasicStateStore<MemoryWorld>{"kemlin::test::Cells", true, false, {}, {}});

  struct Case {
    std::uint16_t selection;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0x000, {}},
      {0x100, {"kemlin::ecs::StableId", "kemlin::test::Clock", "kemlin::test::Position"}},
      {0x001,
       {"kemlin::ecs::StableId", "kemlin::test::Cells", "kemlin::test::Clock",
        "kemlin::test::Health", "kemlin::test::Marked", "kemlin::test::Position"}},
  };
  for (const Case& c : cases) {
    const std::vector<StatePart> parts =
        CollectStateParts(world, StateSelection::FromBits(c.selection));
    std::vector<std::string> names;
    for (const StatePart& part : parts) {
      names.push_back(part.name);
      EXPECT_EQ(part.key, KeyOfText(part.name));
    }
    EXPECT_TRUE(std::is_sorted(parts.begin(), parts.end(),
                               [](const StatePart& a, const StatePart& b) { return a.key < b.key; }));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << std::hex << c.selection;
  }

  const std::vector<StatePart> parts = CollectStateParts(world, kSelectAll);
  for (const StatePart& part : parts) {
    const std::uint64_t expected_count = part.name == "kemlin::test::Marked"  ? 2
                                         : part.name == "kemlin::test::Clock" ? 1
                                         : part.name == "kemlin::test::Cells" ? 0
                                                                              : 3;
    EXPECT_EQ(part.count, expected_count) << part.name;
  }
  EXPECT_EQ(HashState(world, StateSelection::FromBits(0)), kEmptyTextKey);
}

TEST(StateWalkTest, HashFollowsStateNotConstruction) {
  MemoryWorld first;
  const sample::Ids ids = sample::Register(first);
  Populate(first, ids, kBodies);
  const std::uint64_t hash = HashState(first, kSelectAll);
  EXPECT_EQ(HashState(first, kSelectAll), hash) << "hashing twice";

  MemoryWorld reversed;
  sample::Register(reversed);
  reversed.Create();  // shifts every ECS id
  Populate(reversed, ids, std::vector<Body>(kBodies.rbegin(), kBodies.rend()));
  EXPECT_EQ(HashState(reversed, kSelectAll), hash);
  EXPECT_EQ(CollectStateParts(reversed, kSelectAll), CollectStateParts(first, kSelectAll));

  std::vector<Body> swapped = kBodies;
  std::swap(swapped[0].health, swapped[1].health);
  MemoryWorld other;
  sample::Register(other);
  Populate(other, ids, swapped);
  EXPECT_NE(HashState(other, kSelectAll), hash) << "two values swapped between entities";
}

TEST(StateWalkTest, WhatChangesTheHash) {
  MemoryWorld world;
  const sample::Ids ids = sample::Register(world);
  Populate(world, ids, kBodies);
  const std::uint64_t entity = world.FindByStableId(kBodies[0].id);
  const std::uint64_t plain = world.Create();
  world.Put(plain, ids.cursor, Clock{1});  // not world state

  std::uint64_t hash = HashState(world, kSelectAll);
  struct Step {
    const char* name;
    std::function<void()> change;
    bool changes;
  };
  const Step steps[] = {
      {"a local component", [&] { world.Put(plain, ids.cursor, Clock{2}); }, false},
      {"x inside one quantisation step",
       [&] { world.Put(entity, ids.position, Position{10.05f, 1}); }, false},
      {"x by a whole step", [&] { world.Put(entity, ids.position, Position{11, 1}); }, true},
      {"y, which is exact", [&] { world.Put(entity, ids.position, Position{11, 1.0001f}); }, true},
      {"health on an entity without identity",
       [&] { world.Put(plain, ids.health, Health{1, 0}); }, true},
      {"giving it an identity", [&] { world.SetStableId(plain, {9, 9}); }, true},
      {"the singleton", [&] { world.Put(ids.clock, ids.clock, Clock{78}); }, true},
      {"removing a tag", [&] { world.Remove(entity, ids.marked); }, true},
      {"a block with no save function",
       [&] {
         FileStateStore(world.Stores(),
                        BasicStateStore<MemoryWorld>{"kemlin::test::Cells", true, false, {}, {}});
       },
       true},
  };
  for (const Step& step : steps) {
    step.change();
    const std::uint64_t next = HashState(world, kSelectAll);
    EXPECT_EQ(next != hash, step.changes) << step.name;
    hash = next;
  }
}

}  // namespace
}  // namespace kemlin::serialize
