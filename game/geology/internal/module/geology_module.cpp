#include "game/geology/api/geology_module.h"

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/ecs/api/world_types.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/api/source.h"
#include "engine/plugin/api/import.h"
#include "game/geology/internal/module/source_state.h"

namespace kemlin::geology {
namespace {

void RebindWorld(const kecs::world& world) {
  auto* ref = world.get_mut<matter::SourceRef>();
  auto* state = world.get_mut<GeologySourceState>();
  const GeologyTable* rules = world.get<GeologyTable>();
  if (ref == nullptr || state == nullptr || rules == nullptr) return;
  const ecs::WorldSeed* seed = world.get<ecs::WorldSeed>();
  Rebind(*state, *rules, world.get<matter::MatterTable>(), seed != nullptr ? *seed : ecs::WorldSeed{}, ref->source);
}

}  // namespace

Geology::Geology(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Geology>();
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<GeologyTable>(world)));
  if (!world.has<GeologyTable>()) world.set(GeologyTable{});
  Refresh(*world.get_mut<GeologyTable>());

  ecs::RegisterWorldSeed(world);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<matter::MatterTable>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<matter::SourceRef>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<GeologySourceState>(world)));
  if (!world.has<GeologySourceState>()) world.set(GeologySourceState{});
  RebindWorld(world);

  // At teardown the reference goes before the state releases the sources.
  world.observer<const GeologySourceState>("GeologySourceGone")
      .event(kecs::OnRemove)
      .each([](kecs::entity e, const GeologySourceState& state) {
        auto* ref = e.world().get_mut<matter::SourceRef>();
        if (ref != nullptr && ref->source == state.current.get()) ref->source = nullptr;
      });

  const kecs::entity refresh =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("GeologyRefresh")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        if (auto* table = it.world().get_mut<GeologyTable>()) Refresh(*table);
      });
  ecs::SystemWrites<GeologyTable>(refresh);

  const kecs::entity source =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("GeologySource")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        RebindWorld(it.world());
      });
  ecs::SystemReads<GeologyTable>(source);
  ecs::SystemReads<matter::MatterTable>(source);
  ecs::SystemReads<ecs::WorldSeed>(source);
  ecs::SystemWrites<GeologySourceState>(source);
  ecs::SystemWrites<matter::SourceRef>(source);
  ecs::SystemAfter(source, refresh.id());
  const kecs::entity matter_refresh = world.lookup("::kemlin::matter::Matter::MatterRefresh");
  if (matter_refresh.id() != 0) ecs::SystemAfter(source, matter_refresh.id());
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::geology::Geology",
                                               [](kecs::world& world) { world.import<Geology>(); });

}  // namespace
}  // namespace kemlin::geology
