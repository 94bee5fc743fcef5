#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/internal/memory_world.h"
#include "engine/serialize/internal/sample_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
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

// The walk as the seam's one-row-at-a-time calls give it, each row encoded on its own and
// digested through StateDigest: what the table-at-a-time walk must agree with.
std::vector<StatePart> RowByRowParts(const StateWorld& world) {
  StateDigest digest;
  std::vector<StatePart> parts;
  for (const WorldComponent& component : world.StateComponents()) {
    const std::uint64_t key = KeyOfText(component.name);
    const ValueCodec codec = component.size != 0 ? world.CompileCodec(component.id, false) : ValueCodec{};
    std::vector<StateRow> rows;
    auto add = [&](std::uint64_t hi, std::uint64_t lo, const void* value) {
      BitWriter writer;
      if (component.size != 0 && value != nullptr) EncodeValue(codec, value, writer);
      rows.push_back({hi, lo, writer.bytes});
    };
    if (component.singleton) {
      if (const auto value = world.SingletonValue(component.id)) add(kSingletonMarker, key, *value);
    } else {
      world.EachRow(component.id, [&](std::uint64_t entity, const void* value) {
        const std::optional<StableIdWords> id = world.StableIdOf(entity);
        const EntityKey k = WalkEntityKey(id.has_value(), id ? id->hi : 0, id ? id->lo : 0, entity);
        add(k.hi, k.lo, value);
      });
    }
    parts.push_back({key, component.name, rows.size(), digest.ComponentPart(key, rows)});
  }
  for (BlockState& block : world.CollectBlocks(kSelectAll)) {
    parts.push_back({block.key, block.name, block.chunks.size(), digest.BlockPart(block.key, block.chunks)});
  }
  SortStateParts(parts);
  return parts;
}

TEST(StateWalkTest, PartsAgreeWithARowByRowWalkWhateverTheRowOrder) {
  // Enough rows that the digest's buffer fills several times within one component.
  constexpr std::uint64_t kMany = 3000;
  struct Case {
    const char* name;
    std::function<void(MemoryWorld&, const sample::Ids&)> build;
  };
  auto body = [](MemoryWorld& world, const sample::Ids& ids, std::optional<StableIdWords> id,
                 std::uint64_t i) {
    const std::uint64_t e = world.Create();
    if (id) world.SetStableId(e, *id);
    world.Put(e, ids.position, Position{static_cast<float>(i % 97), static_cast<float>(i) * 0.5f});
    world.Put(e, ids.health, Health{static_cast<std::int32_t>(i * 7), static_cast<std::uint8_t>(i)});
    if (i % 3 == 0) world.Set(e, ids.marked, nullptr);
  };
  const Case cases[] = {
      {"identities rising with creation",
       [&](MemoryWorld& w, const sample::Ids& ids) {
         for (std::uint64_t i = 0; i < kMany; ++i) body(w, ids, StableIdWords{1, i + 1}, i);
       }},
      {"identities falling",
       [&](MemoryWorld& w, const sample::Ids& ids) {
         for (std::uint64_t i = 0; i < kMany; ++i) body(w, ids, StableIdWords{1, kMany - i}, i);
       }},
      {"rising, one out of place at the end",
       [&](MemoryWorld& w, const sample::Ids& ids) {
         for (std::uint64_t i = 0; i < kMany; ++i) body(w, ids, StableIdWords{1, i + 2}, i);
         body(w, ids, StableIdWords{1, 1}, kMany);
       }},
      {"one identity on two entities, the larger value first",
       [&](MemoryWorld& w, const sample::Ids& ids) {
         // Keys rising, but the two rows of one key are made larger value first.
         for (std::uint64_t i = 0; i < 10; ++i) {
           body(w, ids, StableIdWords{2, i + 1}, i);
           if (i == 4) body(w, ids, StableIdWords{2, 5}, 1);
         }
       }},
      {"many keys in no order, some on two entities",
       [&](MemoryWorld& w, const sample::Ids& ids) {
         std::uint64_t state = 12345;
         auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
         StableIdWords id{};
         for (std::uint64_t i = 0; i < 1000; ++i) {
           if (i % 10 != 9) id = {next() >> 60, next()};  // else the previous key again
           body(w, ids, id, next() % 1000);
         }
       }},
      {"raw ids, zero identities and identities mixed",
       [&](MemoryWorld& w, const sample::Ids& ids) {
         for (std::uint64_t i = 0; i < 40; ++i) {
           const std::optional<StableIdWords> id =
               i % 3 == 0 ? std::nullopt
                          : i % 3 == 1 ? std::optional<StableIdWords>(StableIdWords{0, 0})
                                       : std::optional<StableIdWords>(StableIdWords{i, 40 - i});
           body(w, ids, id, i);
         }
         w.Put(ids.clock, ids.clock, Clock{9});
       }},
  };
  for (const Case& c : cases) {
    MemoryWorld world;
    const sample::Ids ids = sample::Register(world);
    c.build(world, ids);
    const std::vector<StatePart> parts = CollectStateParts(world, kSelectAll);
    EXPECT_EQ(parts, RowByRowParts(world)) << c.name;
    EXPECT_EQ(HashState(world, kSelectAll), HashStateParts(RowByRowParts(world))) << c.name;
  }
}

}  // namespace
}  // namespace kemlin::serialize
