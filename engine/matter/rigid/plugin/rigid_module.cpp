#include "engine/matter/rigid/api/rigid_module.h"

#include <utility>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/api/source.h"
#include "engine/matter/rigid/api/rigid_components.h"
#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/api/rigid_snapshot.h"
#include "engine/matter/rigid/internal/publish.h"
#include "engine/plugin/api/import.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::matter::rigid {
namespace {

void ClearResults(kecs::iter& it) {
  while (it.next()) {
    for (std::int32_t row = 0; row < it.count(); ++row) it.entity(row).destruct();
  }
  if (RigidStore* store = it.world().get_mut<RigidStore>()) store->changed.clear();
}

void DigRequests(kecs::iter& it) {
  RigidStore* store = it.world().get_mut<RigidStore>();
  if (store == nullptr) {
    it.fini();
    return;
  }
  static const MatterTable kNoMatters;
  const MatterTable* found = it.world().get<MatterTable>();
  const MatterTable& matters = found != nullptr ? *found : kNoMatters;
  const SourceRef* ref = it.world().get<SourceRef>();
  const Source* source = ref != nullptr ? ref->source : nullptr;
  const RigidTuning tuning = ReadRigidTuning();
  store->ambient_c = tuning.ambient_c;

  bool changed = RunPending(*store, source, matters, tuning);
  DigResult result;
  while (it.next()) {
    const DigRequest* requests = it.field<const DigRequest>(0);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      const DigRequest request = requests[row];
      changed = DigOne(*store, source, matters, tuning, request, result) || changed;
      for (const Dug& dug : DugRecords(request, result)) it.world().entity().set(dug);
      it.entity(row).destruct();
    }
  }
  if (changed) ++store->revision;
}

}  // namespace

Rigid::Rigid(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Rigid>();
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<DigRequest>(world));
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<DugPart>(world));
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<Dug>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<RigidStore>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<MatterTable>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<SourceRef>(world)));
  // A store set before the import (by the host or a test) is kept.
  if (!world.has<RigidStore>()) {
    RigidStore store;
    store.ambient_c = ReadRigidTuning().ambient_c;
    world.set(std::move(store));
  }

  const kecs::entity clear =
      ecs::SystemKind<ecs::phase::PreSim>(world.system<const Dug>("RigidClear")).run(ClearResults);
  ecs::SystemWrites<RigidStore>(clear);

  const kecs::entity dig =
      ecs::SystemKind<ecs::phase::Sim>(world.system<const DigRequest>("RigidDig")).run(DigRequests);
  ecs::SystemWrites<RigidStore>(dig);
  ecs::SystemReads<MatterTable>(dig);
  ecs::SystemReads<SourceRef>(dig);
  ecs::SystemWrites<Dug>(dig);

  serialize::StateStore block;
  block.name = kRigidBlockName;
  block.persistent = true;
  block.replicated = false;
  block.save = SaveRigidStore;
  block.restore = RestoreRigidStore;
  serialize::AddStateStore(world, std::move(block));
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::matter::rigid::Rigid",
                                               [](kecs::world& world) { world.import<Rigid>(); });

}  // namespace
}  // namespace kemlin::matter::rigid
