#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/body/api/body.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/items/api/items.h"
#include "engine/physics/api/physics.h"
#include "engine/plugin/api/import.h"
#include "engine/ragdoll/api/ragdoll.h"
#include "engine/relevance/api/relevance.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::ragdoll {
namespace {

physics::World* PhysicsWorld(const kecs::world& world) {
  const physics::Service* service = ecs::ReadSingleton<physics::Service>(world);
  return service == nullptr ? nullptr : service->world;
}

std::array<float, 4> RotationOf(const ecs::Rotation* rotation) {
  if (rotation == nullptr) return {0, 0, 0, 1};
  return {rotation->x, rotation->y, rotation->z, rotation->w};
}

// The tick count RagdollCarry last ran at. Ticks count up by one; any other step means a
// snapshot was restored in place, and every ragdoll of before it is dropped so that bodies
// get new ones where the restored state has them (Derived, module-private).
struct RagdollClock {
  std::int64_t frame = -1;
};

// Drops every ragdoll after a restore; true when it did.
bool DropAfterRestore(const kecs::world& world) {
  RagdollClock* clock = world.get_mut<RagdollClock>();
  if (clock == nullptr) return false;
  const std::int64_t frame = world.info().frame_count_total;
  const bool restored = clock->frame >= 0 && frame != clock->frame && frame != clock->frame + 1;
  clock->frame = frame;
  if (!restored) return false;
  std::vector<kecs::entity_t> held;
  world.query<const RagdollBody>().each([&held](kecs::entity e, const RagdollBody&) { held.push_back(e.id()); });
  for (const kecs::entity_t e : held) world.entity(e).remove<RagdollBody>();
  return true;
}

struct Candidate {
  ecs::StableId id;
  kecs::entity_t entity = 0;
  std::uint32_t plan = 0;
  ecs::Position position;
  std::array<float, 4> rotation{0, 0, 0, 1};
};

void RunSpawn(kecs::iter& it) {
  const Tuning tuning = CurrentTuning();
  std::vector<Candidate> candidates;
  while (it.next()) {
    const auto* plans = it.field<const body::BodyPlan>(0);
    const auto* positions = it.field<const ecs::Position>(1);
    const auto* ids = it.field<const ecs::StableId>(2);
    const auto* levels = it.field<const relevance::Level>(3);
    const auto* limits = it.field<const body::BodyLimits>(4);
    const auto* rotations = it.field<const ecs::Rotation>(5);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      if (levels != nullptr && levels[row].value > tuning.max_level) continue;
      if (limits == nullptr || !DownOrDead(limits[row].flags)) continue;
      candidates.push_back({ids[row], it.entity(row).id(), plans[row].id, positions[row],
                            RotationOf(rotations == nullptr ? nullptr : &rotations[row])});
    }
  }
  if (candidates.empty()) return;
  // Handles are handed out in stable-id order, whatever the storage order.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.id.hi != b.id.hi ? a.id.hi < b.id.hi : a.id.lo < b.id.lo;
  });
  const kecs::world world = it.world();
  physics::World* physics = PhysicsWorld(world);
  ShapeCache* cache = world.get_mut<ShapeCache>();
  if (physics == nullptr || cache == nullptr) return;
  std::array<physics::RagdollPart, kMaxRagdollLayoutParts> parts;
  for (const Candidate& candidate : candidates) {
    const std::vector<body::RestPart>& layout = Layout(*cache, candidate.plan);
    if (layout.empty() || layout.size() > kMaxRagdollLayoutParts) continue;
    for (std::size_t i = 0; i < layout.size(); ++i) parts[i] = ToRagdollPart(layout[i]);
    physics::RagdollDesc desc;
    desc.parts = parts.data();
    desc.part_count = layout.size();
    desc.position = {candidate.position.x, candidate.position.y, candidate.position.z};
    desc.rotation = candidate.rotation;
    desc.motor_frequency_hz = tuning.motor_frequency_hz;
    desc.joint_friction_nm = tuning.joint_friction_nm;
    const physics::RagdollHandle handle = physics->BuildRagdoll(desc);
    if (handle == 0) continue;  // a candidate again next tick
    world.entity(candidate.entity).set(RagdollBody{handle, 0, 0, 0, 0});
  }
}

void RunRelease(kecs::iter& it) {
  const Tuning tuning = CurrentTuning();
  while (it.next()) {
    const auto* ragdolls = it.field<const RagdollBody>(0);
    const auto* plans = it.field<const body::BodyPlan>(1);
    const auto* limits = it.field<const body::BodyLimits>(2);
    const auto* levels = it.field<const relevance::Level>(3);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      const bool down_or_dead = limits != nullptr && DownOrDead(limits[row].flags);
      const std::uint8_t* level = levels == nullptr ? nullptr : &levels[row].value;
      if (!KeepRagdoll(ragdolls[row], plans != nullptr, level, down_or_dead, tuning)) {
        it.entity(row).remove<RagdollBody>();
      }
    }
  }
}

void RunCarry(kecs::iter& it) {
  // The first ragdoll system of a tick: after a restore the restored positions stand.
  if (DropAfterRestore(it.world())) {
    while (it.next()) {
    }
    return;
  }
  while (it.next()) {
    const auto* ragdolls = it.field<const RagdollBody>(0);
    auto* positions = it.field<ecs::Position>(1);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      if (static_cast<RagdollState>(ragdolls[row].state) != RagdollState::Down) continue;
      positions[row].x = ragdolls[row].root_x;
      positions[row].z = ragdolls[row].root_z;
    }
  }
}

void RunDrive(kecs::iter& it) {
  const Tuning tuning = CurrentTuning();
  const kecs::world world = it.world();
  physics::World* physics = PhysicsWorld(world);
  ShapeCache* cache = world.get_mut<ShapeCache>();
  std::array<float, kMaxRagdollLayoutParts> torques{};
  while (it.next()) {
    auto* ragdolls = it.field<RagdollBody>(0);
    const auto* plans = it.field<const body::BodyPlan>(1);
    const auto* positions = it.field<const ecs::Position>(2);
    const auto* limits = it.field<const body::BodyLimits>(3);
    const auto* damages = it.field<const body::PartDamage>(4);
    const auto* rotations = it.field<const ecs::Rotation>(5);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      RagdollBody& ragdoll = ragdolls[row];
      const std::uint8_t* flags = limits == nullptr ? nullptr : &limits[row].flags;
      StepState(ragdoll, flags != nullptr && DownOrDead(*flags), tuning);
      if (physics == nullptr || cache == nullptr) continue;  // the state still moves on
      const std::vector<body::RestPart>& layout = Layout(*cache, plans[row].id);
      const std::size_t count =
          JointTorques(layout, flags, damages == nullptr ? nullptr : &damages[row], tuning, torques);
      const float follow = FollowFactor(ragdoll, tuning);
      if (!layout.empty() && static_cast<RagdollState>(ragdoll.state) == RagdollState::Down) {
        physics::BodyState root;
        physics->ReadRagdoll(ragdoll.id, &root, 1);
        ragdoll.root_x = root.position[0];
        ragdoll.root_z = root.position[2];
      }
      physics::RagdollTargets targets;
      targets.root_position = {positions[row].x, positions[row].y, positions[row].z};
      targets.root_rotation = RotationOf(rotations == nullptr ? nullptr : &rotations[row]);
      targets.torques = torques.data();
      targets.torque_count = count;
      targets.follow = follow;
      physics->DriveRagdoll(ragdoll.id, targets);
    }
  }
}

void RunStep(kecs::iter& it) {
  bool any = false;
  while (it.next()) {
    if (it.count() > 0) any = true;
  }
  if (!any) return;
  physics::World* physics = PhysicsWorld(it.world());
  if (physics != nullptr) physics->Step();
}

void RunRemove(kecs::iter& it) {
  physics::World* physics = PhysicsWorld(it.world());
  while (it.next()) {
    const auto* ragdolls = it.field<const RagdollBody>(0);
    if (physics == nullptr) continue;
    for (std::int32_t row = 0; row < it.count(); ++row) physics->RemoveRagdoll(ragdolls[row].id);
  }
}

}  // namespace

Ragdoll::Ragdoll(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<ecs::Identity>();
  ecs::RegisterTraits(world);
  world.module<Ragdoll>();

  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<RagdollBody>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<ShapeCache>(world)));
  if (!world.has<ShapeCache>()) world.set(ShapeCache{});
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(world.component<RagdollClock>()));
  if (!world.has<RagdollClock>()) world.set(RagdollClock{});

  world.observer<const RagdollBody>("RagdollRemove").event(kecs::OnRemove).run(RunRemove);

  const kecs::entity spawn =
      ecs::SystemKind<ecs::phase::PostSim>(
          world.system<const body::BodyPlan, const ecs::Position, const ecs::StableId, const relevance::Level*,
                       const body::BodyLimits*, const ecs::Rotation*>("RagdollSpawn")
              .without<RagdollBody>())
          .run(RunSpawn);
  ecs::SystemReads<relevance::Level>(spawn);
  ecs::SystemReads<body::BodyLimits>(spawn);
  ecs::SystemReads<ecs::Rotation>(spawn);
  ecs::SystemWrites<physics::Service>(spawn);
  ecs::SystemWrites<ShapeCache>(spawn);

  const kecs::entity release =
      ecs::SystemKind<ecs::phase::PostSim>(
          world.system<const RagdollBody, const body::BodyPlan*, const body::BodyLimits*, const relevance::Level*>(
              "RagdollRelease"))
          .run(RunRelease);
  ecs::SystemReads<body::BodyPlan>(release);
  ecs::SystemReads<body::BodyLimits>(release);
  ecs::SystemReads<relevance::Level>(release);
  ecs::SystemWrites<physics::Service>(release);
  ecs::SystemAfter(release, spawn);

  world.import<items::Items>();
  const kecs::entity carry =
      ecs::SystemKind<ecs::phase::Physics>(world.system<const RagdollBody, ecs::Position>("RagdollCarry"))
          .run(RunCarry);
  ecs::SystemWrites<RagdollClock>(carry);
  ecs::SystemAfter(carry, ecs::ModuleSystem<items::Items>(world, "ItemsFollowHolder"));

  const kecs::entity drive =
      ecs::SystemKind<ecs::phase::PostSim>(
          world.system<RagdollBody, const body::BodyPlan, const ecs::Position, const body::BodyLimits*,
                       const body::PartDamage*, const ecs::Rotation*>("RagdollDrive"))
          .run(RunDrive);
  ecs::SystemReads<body::BodyLimits>(drive);
  ecs::SystemReads<body::PartDamage>(drive);
  ecs::SystemReads<ecs::Rotation>(drive);
  ecs::SystemWrites<ShapeCache>(drive);
  ecs::SystemWrites<physics::Service>(drive);
  ecs::SystemAfter(drive, release);

  const kecs::entity step =
      ecs::SystemKind<ecs::phase::PostSim>(world.system<const RagdollBody>("RagdollStep")).run(RunStep);
  ecs::SystemWrites<physics::Service>(step);
  ecs::SystemAfter(step, drive);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::ragdoll::Ragdoll",
                                               [](kecs::world& world) { world.import<Ragdoll>(); });

}  // namespace
}  // namespace kemlin::ragdoll
