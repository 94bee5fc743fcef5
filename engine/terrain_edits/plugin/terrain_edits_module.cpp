#include "engine/terrain_edits/plugin/terrain_edits_module.h"

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/terrain_edits/api/terrain_edits.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain_edits {

TerrainEdits::TerrainEdits(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<TerrainEdits>();
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<EditPoint>(world));
  ecs::SetReplicated(ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<TerrainEdit>(world)), ecs::kScopeRelevant);
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<TerrainEditRequest>(world));
  ecs::SetSingleton(ecs::SetReplicated(ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<TerrainEditLog>(world)),
                                       ecs::kScopeRelevant));
  if (!world.has<TerrainEditLog>()) world.set(TerrainEditLog{});

  // The log changes at once, so one run's numbers are consecutive; the record and the
  // request's removal are deferred to the run's merge.
  const kecs::entity system = ecs::SystemKind<ecs::phase::PostSim>(
                                  world.system<const TerrainEditRequest>("TerrainEditsSequence"))
                                  .each([](kecs::entity e, const TerrainEditRequest& request) {
                                    TerrainEdit edit = request.edit;
                                    TerrainEditLog& log = *e.world().get_mut<TerrainEditLog>();
                                    edit.seq = ++log.head;
                                    e.set(edit);
                                    e.remove<TerrainEditRequest>();
                                  });
  ecs::SystemWrites<TerrainEditLog>(system);
  ecs::SystemWrites<TerrainEdit>(system);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::terrain_edits::TerrainEdits",
                                               [](kecs::world& world) { world.import<TerrainEdits>(); });

}  // namespace
}  // namespace kemlin::terrain_edits
