// The ragdoll module in a world: its order against the items module, the world stepped only
// while a ragdoll exists, and ragdolls built again after a restore.

#include <gtest/gtest.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "engine/body/api/body.h"
#include "engine/datareload/api/data_file.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/items/api/items.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "engine/ragdoll/api/ragdoll.h"
#include "engine/ragdoll/internal/tuning_generated.h"
#include "engine/relevance/api/relevance.h"
#include "engine/serialize/api/ecs_state.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::ragdoll {
namespace {

void ImportByName(kecs::world& world, const char* name) {
  const plugin::ImportFunction import = plugin::FindImport(name);
  ASSERT_NE(import, nullptr) << name;
  import(world);
}

void Tick(const kecs::world& world) { world.progress(1.0f / 64); }

std::string ApplyTuning(std::span<const std::uint8_t> bytes) {
  const datareload::DataFileRegistration* entry = datareload::FindDataFile("engine/ragdoll/internal/tuning.json");
  if (entry == nullptr) return "not registered";
  kecs::world world;
  return entry->apply(world, std::as_bytes(bytes));
}

TEST(RagdollTuning, RefusedFilesKeepTheTableInUse) {
  EXPECT_EQ(CurrentTuning().get_up_ticks, 96u);
  EXPECT_EQ(CurrentTuning().down_torque_share, 0.15f);
  ::flatbuffers::FlatBufferBuilder builder;
  builder.Finish(config::CreateRagdollTuning(builder, 2, 8.0f, 20.0f, 1.0f, 0.25f, 10, 20));
  ASSERT_EQ(ApplyTuning({builder.GetBufferPointer(), builder.GetSize()}), "");
  EXPECT_EQ(CurrentTuning().max_level, 2);
  EXPECT_EQ(CurrentTuning().get_up_ticks, 10u);
  EXPECT_EQ(CurrentTuning().release_ticks, 20u);

  EXPECT_EQ(ApplyTuning({}), "empty file");
  const std::vector<std::uint8_t> eleven(11, 0x10);
  EXPECT_EQ(ApplyTuning(eleven), "not a valid buffer of the schema");
  EXPECT_EQ(CurrentTuning().get_up_ticks, 10u);

  const datareload::DataFileRegistration* entry = datareload::FindDataFile("engine/ragdoll/internal/tuning.json");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(ApplyTuning({reinterpret_cast<const std::uint8_t*>(entry->data), entry->data_size}), "");
  EXPECT_EQ(CurrentTuning().get_up_ticks, 96u);
}

TEST(RagdollModuleDeathTest, AbortsWhenTheItemsModuleLacksItsFollowSystem) {
  EXPECT_DEATH(
      {
        kecs::world world;
        ImportByName(world, "kemlin::items::Items");
        ecs::ModuleSystem<items::Items>(world, "ItemsFollowHolder").destruct();
        ImportByName(world, "kemlin::ragdoll::Ragdoll");
      },
      "ecs access: module kemlin::items::Items has no system ItemsFollowHolder");
}

class RagdollModule : public ::testing::Test {
 protected:
  void SetUp() override {
    ImportByName(world, "kemlin::physics::PhysicsModule");
    ImportByName(world, "kemlin::body::Body");
    ImportByName(world, "kemlin::ragdoll::Ragdoll");
    physics = world.get<physics::Service>()->world;
    const std::vector<float> flat(64 * 64, 0.0f);
    physics->AddBody(physics::World::HeightFieldShape(physics::HeightFieldDesc{flat.data(), 64 * 64, 64, {1, 1, 1}}),
                     {-32, 0, -32}, 0, {0, 0, 0, 1});
  }

  // A biped with every part broken: the body module keeps it down and dead.
  kecs::entity DownBody(std::uint64_t id, double x, double z) {
    body::PartDamage damage;
    for (std::uint32_t& lost : damage.lost) lost = body::kBroken;
    return world.entity()
        .set(ecs::AssignedStableId(id))
        .set(body::BodyPlan{body::NameHash("biped")})
        .set(ecs::Position{x, 1, z})
        .set(damage);
  }

  double PropHeight(physics::BodyId prop) const {
    physics::BodyState state;
    physics->ReadBodies(&prop, 1, &state, 1);
    return state.position[1];
  }

  kecs::world world;
  physics::World* physics = nullptr;
};

TEST_F(RagdollModule, SystemsSitUnderTheModule) {
  for (const char* name : {"RagdollSpawn", "RagdollRelease", "RagdollCarry", "RagdollDrive", "RagdollStep"}) {
    EXPECT_NE(world.lookup((std::string("::kemlin::ragdoll::Ragdoll::") + name).c_str()).id(), 0u) << name;
  }
  EXPECT_TRUE(world.has<ShapeCache>());
}

TEST_F(RagdollModule, APropFallsOnlyWhileSomeBodyHasARagdoll) {
  const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  const physics::BodyId prop =
      physics->AddConvexHullBody(physics::ConvexHullBodyDesc{cube.data(), 8, 1, {10, 10, 10}, {0, 0, 0, 1}, 2});
  for (int i = 0; i < 8; ++i) Tick(world);
  EXPECT_EQ(PropHeight(prop), 10.0);
  EXPECT_EQ(physics->ragdoll_count(), 0u);

  kecs::entity down = DownBody(7, 0, 0);
  for (int i = 0; i < 8; ++i) Tick(world);
  ASSERT_TRUE(down.has<RagdollBody>());
  EXPECT_NE(down.get<RagdollBody>()->id, 0u);
  EXPECT_EQ(physics->ragdoll_count(), 1u);
  const double fallen = PropHeight(prop);
  EXPECT_LT(fallen, 10.0);

  // Deleting the body frees its ragdoll, and the world stands still again.
  down.destruct();
  Tick(world);
  EXPECT_EQ(physics->ragdoll_count(), 0u);
  const double stopped = PropHeight(prop);
  for (int i = 0; i < 8; ++i) Tick(world);
  EXPECT_EQ(PropHeight(prop), stopped);
}

TEST_F(RagdollModule, ARestoreLeavesNoOldRagdollAndDownBodiesGetNewOnes) {
  DownBody(1, 0, 0);
  DownBody(2, 3, 0);
  const serialize::Snapshot saved = serialize::SaveSnapshot(world, serialize::kSelectAll);
  for (int i = 0; i < 4; ++i) Tick(world);
  std::vector<std::uint32_t> old_ids;
  world.query<const RagdollBody>().each([&old_ids](kecs::entity, const RagdollBody& ragdoll) { old_ids.push_back(ragdoll.id); });
  ASSERT_EQ(old_ids.size(), 2u);
  EXPECT_EQ(physics->ragdoll_count(), 2u);

  // The tick after the restore drops the old ragdolls (freeing them) and builds new ones.
  serialize::RestoreSnapshot(world, saved, serialize::kSelectAll);
  Tick(world);
  std::vector<std::uint32_t> new_ids;
  world.query<const RagdollBody>().each([&new_ids](kecs::entity, const RagdollBody& ragdoll) { new_ids.push_back(ragdoll.id); });
  ASSERT_EQ(new_ids.size(), 2u);
  for (const std::uint32_t id : new_ids) {
    for (const std::uint32_t old : old_ids) EXPECT_NE(id, old);
  }
  EXPECT_EQ(physics->ragdoll_count(), 2u);
}

TEST_F(RagdollModule, OnlyBodiesWithinTheLevelKeepOrGetARagdoll) {
  kecs::entity far = DownBody(1, 0, 0).set(relevance::Level{1});
  kecs::entity near = DownBody(2, 3, 0).set(relevance::Level{0});
  const kecs::entity unranked = DownBody(3, 6, 0);
  for (int i = 0; i < 3; ++i) Tick(world);
  EXPECT_FALSE(far.has<RagdollBody>());
  EXPECT_TRUE(near.has<RagdollBody>());
  EXPECT_TRUE(unranked.has<RagdollBody>());
  // Dead, but now beyond the level: the ragdoll goes in the next tick, and comes back
  // once the body is near again.
  near.set(relevance::Level{1});
  Tick(world);
  EXPECT_FALSE(near.has<RagdollBody>());
  EXPECT_EQ(physics->ragdoll_count(), 1u);
  far.set(relevance::Level{0});
  Tick(world);
  EXPECT_TRUE(far.has<RagdollBody>());
}

TEST_F(RagdollModule, HandlesFollowStableIdsNotStorageOrder) {
  // Made in this order; (hi, lo) ascending is c, b, a.
  const kecs::entity a = DownBody(0, 0, 0).set(ecs::StableId{ecs::kAssignedStableIdBit | 1, 0});
  const kecs::entity b = DownBody(0, 3, 0).set(ecs::AssignedStableId(9));
  const kecs::entity c = DownBody(0, 6, 0).set(ecs::AssignedStableId(3));
  Tick(world);
  Tick(world);
  ASSERT_TRUE(a.has<RagdollBody>() && b.has<RagdollBody>() && c.has<RagdollBody>());
  EXPECT_LT(c.get<RagdollBody>()->id, b.get<RagdollBody>()->id);
  EXPECT_LT(b.get<RagdollBody>()->id, a.get<RagdollBody>()->id);
}

TEST_F(RagdollModule, TheWorldStepsOnceATickWhileARagdollExists) {
  const std::vector<float> cube = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
  const physics::BodyId prop =
      physics->AddConvexHullBody(physics::ConvexHullBodyDesc{cube.data(), 8, 1, {10, 30, 10}, {0, 0, 0, 1}, 2});
  DownBody(1, 0, 0);
  for (int i = 0; i < 3; ++i) Tick(world);
  physics::BodyState before;
  physics->ReadBodies(&prop, 1, &before, 1);
  ASSERT_LT(before.linear_velocity[1], 0.0f);
  Tick(world);
  physics::BodyState after;
  physics->ReadBodies(&prop, 1, &after, 1);
  // One step of 1/64 s: not none, not two (damping takes a little).
  EXPECT_NEAR(after.linear_velocity[1] - before.linear_velocity[1], -9.81f / 64, 0.01f);
}

TEST_F(RagdollModule, ALyingBodyFollowsItsRagdollInXAndZOnly) {
  kecs::entity down = DownBody(1, 0, 0);
  for (int i = 0; i < 6; ++i) Tick(world);
  down.set(ecs::Position{5, 50, 5});
  Tick(world);
  const RagdollBody* ragdoll = down.get<RagdollBody>();
  ASSERT_NE(ragdoll, nullptr);
  ASSERT_EQ(ragdoll->state, static_cast<std::uint8_t>(RagdollState::Down));
  const ecs::Position* at = down.get<ecs::Position>();
  EXPECT_NEAR(at->x, 0.0, 1.0);
  EXPECT_NEAR(at->z, 0.0, 1.0);
  EXPECT_EQ(at->y, 50.0);
}

TEST_F(RagdollModule, RemovingAnEmptyRagdollFreesNothing) {
  DownBody(1, 0, 0);
  Tick(world);
  ASSERT_EQ(physics->ragdoll_count(), 1u);
  kecs::entity standing = world.entity().set(RagdollBody{});
  standing.remove<RagdollBody>();
  EXPECT_EQ(physics->ragdoll_count(), 1u);
}

}  // namespace
}  // namespace kemlin::ragdoll
