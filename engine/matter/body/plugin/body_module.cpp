#include "engine/matter/body/api/body_module.h"

#include <utility>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_module.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/body/api/body_state.h"
#include "engine/matter/body/api/body_tuning.h"
#include "engine/matter/body/api/body_world.h"
#include "engine/matter/body/internal/body_step.h"
#include "engine/plugin/api/import.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::matter::body {
namespace {

template <class T>
void DerivedSingleton(const kecs::world& world) {
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world)));
}

void Step(kecs::iter& it) {
  while (it.next()) {
  }
  const kecs::world w = it.world();
  BodyWorld* bodies = w.get_mut<BodyWorld>();
  BodyCommands* commands = w.get_mut<BodyCommands>();
  BodyView* view = w.get_mut<BodyView>();
  ExchangeLedger* ledger = w.get_mut<ExchangeLedger>();
  const MatterTable* table = w.get<MatterTable>();
  const SurfaceRef* ref = w.get<SurfaceRef>();
  if (bodies == nullptr || commands == nullptr || ledger == nullptr || table == nullptr) return;
  RunBodyStep(*bodies, *commands, *ledger, *table, ref != nullptr ? ref->surface : nullptr, ReadBodyTuning(), view);
}

}  // namespace

Bodies::Bodies(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<Matter>();
  world.module<Bodies>();

  DerivedSingleton<BodyCommands>(world);
  DerivedSingleton<SurfaceRef>(world);
  DerivedSingleton<BodyView>(world);
  DerivedSingleton<BodyWorld>(world);
  if (!world.has<BodyCommands>()) world.set(BodyCommands{});
  if (!world.has<SurfaceRef>()) world.set(SurfaceRef{});
  if (!world.has<BodyView>()) world.set(BodyView{});
  if (!world.has<BodyWorld>()) {
    BodyWorld bodies;
    ExchangeLedger* ledger = world.get_mut<ExchangeLedger>();
    bodies.body_channel = static_cast<std::int16_t>(ledger->OpenAccount("body"));
    bodies.flow_channel = static_cast<std::int16_t>(ledger->OpenAccount("flow"));
    world.set(std::move(bodies));
  }

  serialize::StateStore block;
  block.name = kBodyBlockName;
  block.persistent = true;
  block.replicated = false;
  block.save = SaveBodyStore;
  block.restore = RestoreBodyStore;
  serialize::AddStateStore(world, std::move(block));

  const kecs::entity step = ecs::SystemKind<ecs::phase::Sim>(world.system("BodyStep")).run(Step);
  ecs::SystemWrites<BodyWorld>(step);
  ecs::SystemWrites<BodyView>(step);
  ecs::SystemWrites<BodyCommands>(step);
  ecs::SystemWrites<ExchangeLedger>(step);
  ecs::SystemReads<MatterTable>(step);
  ecs::SystemReads<SurfaceRef>(step);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::matter::body::Bodies",
                                               [](kecs::world& world) { world.import<Bodies>(); });

}  // namespace
}  // namespace kemlin::matter::body
