#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/api/source.h"
#include "engine/matter/rigid/api/rigid_components.h"
#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/api/rigid_module.h"
#include "engine/matter/rigid/api/rigid_snapshot.h"
#include "engine/matter/rigid/tests/test_ground.h"
#include "engine/matter/tests/json_buffer.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/snapshot.h"
#include "engine/text/api/fnv1a.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::matter::rigid {
namespace {

void Tick(const kecs::world& world) { world.run_pipeline(ecs::TickPipeline(world), 1.0f / 64); }

// A world with the test matters and `source` bound, then the module.
void MakeWorld(kecs::world& world, const Source* source) {
  world.import<ecs::Identity>();
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<MatterTable>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<SourceRef>(world)));
  world.set(test::TestMatters());
  world.set(SourceRef{source});
  world.import<Rigid>();
}

kecs::entity Request(kecs::world& world, std::int64_t x, std::int64_t y, std::int64_t z, std::uint32_t radius,
                     std::uint64_t digger = 7) {
  DigRequest request;
  request.digger = ecs::StableId{0, digger};
  request.x_mm = x;
  request.y_mm = y;
  request.z_mm = z;
  request.radius_mm = radius;
  request.max_hardness_mohs = 10;
  return world.entity().set(request);
}

std::vector<Dug> Results(const kecs::world& world) {
  std::vector<Dug> out;
  world.each<const Dug>([&](const Dug& dug) { out.push_back(dug); });
  return out;
}

std::size_t Requests(const kecs::world& world) {
  std::size_t n = 0;
  world.each<const DigRequest>([&](const DigRequest&) { ++n; });
  return n;
}

TEST(RigidModule, ImportRegistersTheComponentsSystemsAndStore) {
  kecs::world world;
  MakeWorld(world, nullptr);
  const RigidStore* store = world.get<RigidStore>();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->ambient_c, 15.0f);
  EXPECT_EQ(store->revision, 0u);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<DigRequest>()).persistent);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<Dug>()).persistent);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<DugPart>()).derived);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<RigidStore>()).derived);
  EXPECT_NE(world.lookup("::kemlin::matter::rigid::Rigid::RigidClear").id(), 0u);
  EXPECT_NE(world.lookup("::kemlin::matter::rigid::Rigid::RigidDig").id(), 0u);
  EXPECT_NE(world.lookup("::kemlin::matter::rigid::RigidStore").id(), 0u);
  bool listed = false;
  for (const auto& block : serialize::ListStateStores(world, serialize::kSelectAll)) {
    if (block.store.name == kRigidBlockName) listed = block.store.persistent && !block.store.replicated;
  }
  EXPECT_TRUE(listed);

  // A store set before the import is kept.
  kecs::world other;
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<RigidStore>(other)));
  RigidStore kept;
  kept.revision = 9;
  other.set(std::move(kept));
  other.import<Rigid>();
  EXPECT_EQ(other.get<RigidStore>()->revision, 9u);
}

TEST(RigidModule, RequestsAndResultsLiveOneTickEach) {
  const test::FunctionSource ground = test::GroundOf(test::kRock);
  kecs::world world;
  MakeWorld(world, &ground);
  // Three digs in one tick: two in rock, one in the air above it.
  Request(world, 125, -125, 125, 300, 1);
  Request(world, 125, 5125, 125, 300, 2);
  Request(world, 50125, -125, 125, 300, 3);
  Tick(world);
  EXPECT_EQ(Requests(world), 0u);
  std::vector<Dug> results = Results(world);
  ASSERT_EQ(results.size(), 2u);
  if (results[0].digger.lo == 3) std::swap(results[0], results[1]);
  EXPECT_EQ(results[0].digger, (ecs::StableId{0, 1}));
  EXPECT_EQ(results[1].digger, (ecs::StableId{0, 3}));
  EXPECT_EQ(results[1].x_mm, 50125);
  EXPECT_EQ(results[0].count, 1u);
  EXPECT_EQ(results[0].parts[0].matter, test::kRock);
  EXPECT_EQ(results[0].cells, results[0].parts[0].mass_mg / (2700 * 15625));
  const RigidStore* store = world.get<RigidStore>();
  EXPECT_EQ(store->revision, 1u);  // once however many digs changed ground
  // Cells 0 and 200 on x, each with its six neighbours less the air above.
  EXPECT_EQ(store->changed, (std::vector<BrickCoord>{{0, -1, -1}, {25, -1, -1}, {-1, -1, 0}, {0, -1, 0},
                                                     {24, -1, 0}, {25, -1, 0}}));

  // The next tick's PreSim takes them away; with nothing to do the revision stays.
  Tick(world);
  EXPECT_TRUE(Results(world).empty());
  EXPECT_TRUE(world.get<RigidStore>()->changed.empty());
  EXPECT_EQ(world.get<RigidStore>()->revision, 1u);

  // A request in air digs nothing, publishes nothing and is still deleted.
  Request(world, 125, 50125, 125, 1000);
  Tick(world);
  EXPECT_EQ(Requests(world), 0u);
  EXPECT_TRUE(Results(world).empty());
  EXPECT_EQ(world.get<RigidStore>()->revision, 1u);
}

TEST(RigidModule, RequestsAreHandledInTheQuerysOrder) {
  const test::FunctionSource ground = test::GroundOf(test::kRock);
  kecs::world world;
  MakeWorld(world, &ground);
  // Three digs of one spot: the first made takes the ground, the others find it gone.
  Request(world, 125, -125, 125, 300, 5);
  Request(world, 125, -125, 125, 300, 4);
  Request(world, 125, -125, 125, 300, 6);
  Tick(world);
  const std::vector<Dug> results = Results(world);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].digger, (ecs::StableId{0, 5}));
  EXPECT_EQ(results[0].cells, 6u);
  EXPECT_EQ(Requests(world), 0u);
}

TEST(RigidModule, ATuningReloadTakesEffectAtTheNextTick) {
  kecs::world world;
  MakeWorld(world, nullptr);
  EXPECT_EQ(ApplyRigidTuning(world, {}), "empty file");
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(ApplyRigidTuning(world, std::as_bytes(std::span(junk))), "not a valid buffer of the schema");
  const std::vector<std::uint8_t> empty = matter::test::JsonBuffer("engine/matter/rigid/internal/rigid.fbs", "{}");
  EXPECT_EQ(ApplyRigidTuning(world, std::as_bytes(std::span(empty))), "");
  RigidTuning t = ReadRigidTuning();
  EXPECT_EQ(t.ambient_c, 15.0f);
  EXPECT_EQ(t.max_dig_cells, 4096u);
  EXPECT_EQ(t.gravity_m_s2, 9.81f);
  EXPECT_EQ(t.mass_tensile_ratio, 0.0005f);
  EXPECT_EQ(t.max_roof_cells + t.collapse_reach_cells, 24);
  const std::vector<std::uint8_t> cold =
      matter::test::JsonBuffer("engine/matter/rigid/internal/rigid.fbs", R"({"ambient_c": -20, "max_dig_cells": 7})");
  EXPECT_EQ(ApplyRigidTuning(world, std::as_bytes(std::span(cold))), "");
  EXPECT_EQ(ReadRigidTuning().max_dig_cells, 7u);
  EXPECT_EQ(world.get<RigidStore>()->ambient_c, 15.0f);
  Tick(world);
  EXPECT_EQ(world.get<RigidStore>()->ambient_c, -20.0f);
  EXPECT_EQ(ApplyRigidTuning(world, std::as_bytes(std::span(empty))), "");
}

// Unsigned LEB128 as the block's format has it.
std::uint32_t Leb128(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
  std::uint32_t v = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t b = bytes.at(at++);
    v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

std::uint64_t Little(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(bytes.at(at + static_cast<std::size_t>(i))) << (8 * i);
  return v;
}

// The rigid block's records of a snapshot, by chunk key.
std::map<std::uint64_t, std::vector<std::uint8_t>> BlockOf(const serialize::Snapshot& snapshot) {
  std::map<std::uint64_t, std::vector<std::uint8_t>> out;
  for (const serialize::StateEntry& e : snapshot.entries) {
    if (e.hi == serialize::kChunkMarker && e.key == serialize::BlockKey(kRigidBlockName)) out[e.lo] = e.bytes.ToVector();
  }
  return out;
}

// Runs a dig that also brings a roof down, ticking `ticks` times.
void DigRun(kecs::world& world, int ticks) {
  Request(world, 1125, -1125, 1125, 700);
  for (int i = 0; i < ticks; ++i) Tick(world);
}

TEST(RigidModule, AReplayedDigSavesTheSameBlockAndRestoresByteForByte) {
  MatterTable matters = test::TestMatters();
  const test::FunctionSource ground([](std::int64_t, std::int64_t y, std::int64_t) {
    return y < -1000 ? test::Mix(test::kRock) : y < 0 ? test::Mix(test::kSoft) : test::Mix(test::kAir);
  });
  kecs::world recorded;
  MakeWorld(recorded, &ground);
  DigRun(recorded, 3);
  kecs::world replayed;
  MakeWorld(replayed, &ground);
  DigRun(replayed, 3);
  EXPECT_EQ(serialize::HashState(recorded, serialize::kSelectAll), serialize::HashState(replayed, serialize::kSelectAll));

  const testkit::TempFolder folder("kemlin-rigid-test-");
  const std::string path = folder.File("dig.kmsnap");
  ASSERT_EQ(serialize::WriteSnapshotFile(path, serialize::SaveSnapshot(replayed, serialize::kSelectAll)), "");
  const std::string file = testkit::ReadFileBytes(path);
  serialize::Snapshot snapshot;
  ASSERT_TRUE(serialize::ParseSnapshot(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()),
                                       snapshot));
  const auto block = BlockOf(snapshot);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block, BlockOf(serialize::SaveSnapshot(recorded, serialize::kSelectAll)));

  // Decode every record from the format alone.
  const RigidStore& store = *replayed.get<RigidStore>();
  std::size_t bricks = 0;
  for (const auto& [key, bytes] : block) {
    const BrickCoord at{static_cast<std::int32_t>(key & 0x1FFFFF) - (1 << 20),
                        static_cast<std::int32_t>((key >> 42) & 0x1FFFFF) - (1 << 20),
                        static_cast<std::int32_t>((key >> 21) & 0x1FFFFF) - (1 << 20)};
    ASSERT_EQ(bytes.at(0), 1);
    const auto n = static_cast<std::uint32_t>(Little(bytes, 1, 2));
    std::size_t pos = 3;
    std::vector<GroundCell> entries = {NaturalCell()};
    for (std::uint32_t e = 1; e < n; ++e) {
      GroundCell cell;
      cell.loose = bytes.at(pos);
      cell.count = bytes.at(pos + 1);
      pos += 2;
      for (int i = 0; i < cell.count; ++i) {
        const std::uint64_t matter_key = Little(bytes, pos, 8);
        std::uint16_t index = kNoMatter;
        for (std::size_t m = 0; m < matters.matter_names.size(); ++m) {
          if (text::Fnv1a64(matters.matter_names[m]) == matter_key) index = static_cast<std::uint16_t>(m);
        }
        ASSERT_NE(index, kNoMatter) << matter_key;
        cell.parts[i] = {index, static_cast<std::uint16_t>(Little(bytes, pos + 8, 2))};
        pos += 10;
      }
      entries.push_back(cell);
    }
    std::uint32_t slot = 0;
    while (pos < bytes.size()) {
      const std::uint32_t entry = Leb128(bytes, pos);
      const std::uint32_t length = Leb128(bytes, pos);
      ASSERT_LT(entry, n);
      for (std::uint32_t i = 0; i < length; ++i, ++slot) {
        const std::int32_t x = at.x * 8 + static_cast<std::int32_t>(slot & 7);
        const std::int32_t z = at.z * 8 + static_cast<std::int32_t>((slot >> 3) & 7);
        const std::int32_t y = at.y * 8 + static_cast<std::int32_t>(slot >> 6);
        ASSERT_EQ(CellsAt(store, x, y, z), entries[entry]) << x << "," << y << "," << z;
      }
    }
    EXPECT_EQ(slot, 512u);
    ++bricks;
  }
  EXPECT_EQ(bricks, store.bricks.size());
  bool fell = false;
  for (const Brick& b : store.bricks) {
    for (const GroundCell& c : b.palette) fell = fell || c.loose != 0;
  }
  EXPECT_TRUE(fell);

  // Restore into a fresh world, then save: the same bytes; the revision rises by one.
  kecs::world fresh;
  MakeWorld(fresh, &ground);
  const serialize::RestoreCounts counts = serialize::RestoreSnapshot(fresh, snapshot, serialize::kSelectAll);
  EXPECT_EQ(counts.blocks, 1u);
  EXPECT_EQ(fresh.get<RigidStore>()->revision, 1u);
  EXPECT_EQ(fresh.get<RigidStore>()->changed.size(), store.bricks.size());
  EXPECT_EQ(BlockOf(serialize::SaveSnapshot(fresh, serialize::kSelectAll)), block);

  // A damaged record refuses the whole block and changes nothing.
  serialize::Snapshot damaged = snapshot;
  for (serialize::StateEntry& e : damaged.entries) {
    if (e.hi == serialize::kChunkMarker && e.key == serialize::BlockKey(kRigidBlockName)) {
      std::vector<std::uint8_t> bytes = e.bytes.ToVector();
      bytes.push_back(0);
      e.bytes = bytes;
      break;
    }
  }
  const RigidStore before = *fresh.get<RigidStore>();
  EXPECT_EQ(serialize::RestoreSnapshot(fresh, damaged, serialize::kSelectAll).blocks, 0u);
  const RigidStore& after = *fresh.get<RigidStore>();
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_EQ(after.changed, before.changed);
  EXPECT_EQ(after.bricks.size(), before.bricks.size());
  EXPECT_EQ(BlockOf(serialize::SaveSnapshot(fresh, serialize::kSelectAll)), block);
}

TEST(RigidModule, APersistedHugeRequestDoesNotStallTheTick) {
  const test::FunctionSource rock = test::Everywhere(test::kRock);
  kecs::world world;
  MakeWorld(world, &rock);
  DigRequest request;
  request.radius_mm = 100000;
  request.max_hardness_mohs = 1;
  world.entity().set(request);
  Tick(world);
  EXPECT_EQ(Requests(world), 0u);
  EXPECT_TRUE(Results(world).empty());
  EXPECT_TRUE(world.get<RigidStore>()->bricks.empty());
  EXPECT_EQ(rock.samples, 64 * 4096);
  EXPECT_EQ(world.get<RigidStore>()->revision, 0u);
}

}  // namespace
}  // namespace kemlin::matter::rigid
