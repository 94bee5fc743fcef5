#include "engine/ecs/plugin/core_module.h"

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/plugin/api/import.h"

namespace kemlin::ecs {
namespace {

// Persistent world state that every relevant client receives and predicts.
kecs::entity RegisterPredictedMotion(kecs::entity component) {
  AddTrait<trait::Persistent>(component);
  SetReplicated(component, kScopeRelevant);
  return AddTrait<trait::Predicted>(component);
}

}  // namespace

Core::Core(kecs::world& world) {
  world.import<Phases>();
  world.import<Identity>();
  world.module<Core>();

  RegisterPredictedMotion(Register<Position>(world));
  RegisterPredictedMotion(Register<Velocity>(world));
  RegisterPredictedMotion(Register<Rotation>(world));
  AddTrait<trait::Derived>(Register<ChunkCoord>(world));
  RegisterWorldSeed(world);
  kecs::entity replicated = Register<Replicated>(world);
  AddTrait<trait::Persistent>(replicated);
  SetReplicated(replicated, kScopeEveryone);
  AddTrait<trait::Derived>(Register<Stationary>(world));
  SetSingleton(AddTrait<trait::Derived>(Register<CommitBudget>(world, "::kemlin::ecs::Core::CommitBudget")));
  // A budget set before the import (by the host or a test) wins.
  if (!world.has<CommitBudget>()) world.set(CommitBudget{64, 64});

  const kecs::entity reset = world.system("ResetCommitBudget").kind(kecs::OnLoad).run([](kecs::iter& it) {
    while (it.next()) {
      if (auto* budget = it.world().get_mut<CommitBudget>()) budget->left = budget->per_tick;
    }
  });
  SystemWrites<CommitBudget>(reset);

  SystemKind<phase::Sim>(world.system<Position, const Velocity>("Integrate"))
      .run([](kecs::iter& it) {
        while (it.next()) {
          Position* positions = it.field<Position>(0);
          const Velocity* velocities = it.field<const Velocity>(1);
          const float dt = it.delta_time();
          for (std::int32_t row = 0; row < it.count(); ++row) IntegrateStep(positions[row], velocities[row], dt);
        }
      });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::ecs::Core", [](kecs::world& world) { world.import<Core>(); });

}  // namespace
}  // namespace kemlin::ecs
