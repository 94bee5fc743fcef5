#include "engine/terrain_edits/plugin/terrain_edits_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/terrain_edits/api/terrain_edits.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

namespace kemlin::terrain_edits {
namespace {

void MakeWorld(kecs::world& world) {
  world.import<ecs::Identity>();
  const plugin::ImportFunction import = plugin::FindImport("kemlin::terrain_edits::TerrainEdits");
  ASSERT_NE(import, nullptr);
  import(world);
}

TerrainEditRequest Request(std::int32_t x, std::uint32_t radius, std::uint64_t seq = 0) {
  TerrainEditRequest r;
  r.edit.seq = seq;
  r.edit.centre = EditPoint{x, -2, 3};
  r.edit.radius_mm = radius;
  r.edit.half_height_mm = 250;
  r.edit.op = static_cast<std::uint8_t>(EditOp::Fill);
  r.edit.shape = static_cast<std::uint8_t>(EditShape::Cylinder);
  r.edit.material = 517;
  return r;
}

std::uint64_t Head(const kecs::world& world) { return world.get<TerrainEditLog>()->head; }

TEST(TerrainEdits, RegistersTheTypesWithTheirTraitsAndTheSystemsAccess) {
  kecs::world world;
  MakeWorld(world);
  struct Case {
    kecs::entity_t component;
    ecs::ComponentTraits traits;
  };
  const Case cases[] = {
      {world.id<EditPoint>(), {.derived = true}},
      {world.id<TerrainEdit>(), {.persistent = true, .scope = 3}},
      {world.id<TerrainEditRequest>(), {.persistent = true}},
      {world.id<TerrainEditLog>(), {.persistent = true, .scope = 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(ecs::TraitsOf(world, c.component), c.traits) << world.path(c.component);
  EXPECT_TRUE(world.entity(world.id<TerrainEditLog>()).has(kecs::Singleton));
  EXPECT_EQ(world.path(world.id<TerrainEdit>()), "::kemlin::terrain_edits::TerrainEdit");
  std::vector<std::string> names;
  for (const auto& m : kecs::meta::members_of(world, world.id<TerrainEdit>())) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"seq", "centre", "radius_mm", "half_height_mm", "op", "shape", "material"}));
  ASSERT_EQ(kecs::meta::members_of(world, world.id<EditPoint>()).size(), 3u);
  const kecs::entity system = ecs::SystemOf<TerrainEdits>(world, "TerrainEditsSequence");
  EXPECT_TRUE(system.has(kecs::pair(world.id<ecs::Writes>(), world.id<TerrainEditLog>())));
  EXPECT_TRUE(system.has(kecs::pair(world.id<ecs::Writes>(), world.id<TerrainEdit>())));
  EXPECT_TRUE(system.has(kecs::pair(kecs::DependsOn, world.id<ecs::phase::PostSim>())));
  EXPECT_EQ(Head(world), 0u);
}

TEST(TerrainEdits, RequestsInOneTickGetConsecutiveNumbersAndTheNextTickGoesOn) {
  kecs::world world;
  MakeWorld(world);
  struct Health {
    int value;
  };
  kecs::entity first = world.entity().set(Request(1, 100, 99)).set(Health{7});
  world.progress();
  EXPECT_EQ(first.get<TerrainEdit>()->seq, 1u);  // not the request's 99
  EXPECT_EQ(Head(world), 1u);
  EXPECT_FALSE(first.has<TerrainEditRequest>());
  EXPECT_EQ(first.get<Health>()->value, 7);
  EXPECT_EQ(first.get<TerrainEdit>()->material, 517);
  EXPECT_EQ(first.get<TerrainEdit>()->centre.y, -2);

  std::vector<kecs::entity> three;
  for (int i = 0; i < 3; ++i) three.push_back(world.entity().set(Request(10 + i, 200)));
  world.progress();
  std::vector<std::uint64_t> seqs;
  for (const kecs::entity& e : three) {
    EXPECT_FALSE(e.has<TerrainEditRequest>());
    seqs.push_back(e.get<TerrainEdit>()->seq);
  }
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(Head(world), 4u);
  world.progress();
  EXPECT_EQ(Head(world), 4u);

  // A new request on a recorded entity replaces its record with the next number.
  first.set(Request(5, 300));
  world.progress();
  EXPECT_EQ(first.get<TerrainEdit>()->seq, 5u);
  EXPECT_EQ(first.get<TerrainEdit>()->radius_mm, 300u);
  EXPECT_EQ(Head(world), 5u);
}

TEST(TerrainEdits, ARestoredSnapshotGoesOnFromItsHead) {
  kecs::world saved;
  MakeWorld(saved);
  for (int i = 0; i < 3; ++i) saved.entity().set(ecs::AssignedStableId(10 + i)).set(Request(i, 100));
  saved.progress();
  ASSERT_EQ(Head(saved), 3u);
  saved.entity().set(ecs::AssignedStableId(20)).set(Request(7, 700));  // pending at the save
  const serialize::Snapshot snapshot = serialize::SaveSnapshot(saved, serialize::kSelectAll);

  kecs::world restored;
  MakeWorld(restored);
  serialize::RestoreSnapshot(restored, snapshot, serialize::kSelectAll);
  EXPECT_EQ(Head(restored), 3u);
  const kecs::entity pending = ecs::FindByStableId(restored, ecs::AssignedStableId(20));
  ASSERT_TRUE(pending.has<TerrainEditRequest>());
  EXPECT_EQ(ecs::FindByStableId(restored, ecs::AssignedStableId(11)).get<TerrainEdit>()->seq, 2u);
  kecs::entity more = restored.entity().set(Request(8, 800));
  restored.progress();
  EXPECT_EQ(pending.get<TerrainEdit>()->seq + more.get<TerrainEdit>()->seq, 4u + 5u);
  EXPECT_EQ(pending.get<TerrainEdit>()->radius_mm, 700u);
  EXPECT_EQ(Head(restored), 5u);
}

TEST(TerrainEdits, TheImportKeepsALogTheWorldAlreadyHas) {
  kecs::world world;
  world.set(TerrainEditLog{41});
  MakeWorld(world);
  EXPECT_EQ(Head(world), 41u);
  const kecs::entity e = world.entity().set(Request(1, 1));
  world.progress();
  EXPECT_EQ(e.get<TerrainEdit>()->seq, 42u);
}

}  // namespace
}  // namespace kemlin::terrain_edits
