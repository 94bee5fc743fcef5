#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/flow/kinds/api/liquid_kinds.h"
#include "engine/plugin/api/import.h"

namespace kemlin::matter::flow {

LiquidKinds::LiquidKinds(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<LiquidKinds>();
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<LiquidKindTable>(world)));
  if (!world.has<LiquidKindTable>()) world.set(LiquidKindTable{});
  Refresh(*world.get_mut<LiquidKindTable>());

  const kecs::entity refresh =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("LiquidKindsRefresh")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        if (auto* table = it.world().get_mut<LiquidKindTable>()) Refresh(*table);
      });
  ecs::SystemWrites<LiquidKindTable>(refresh);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::matter::flow::LiquidKinds",
                                               [](kecs::world& world) { world.import<LiquidKinds>(); });

}  // namespace
}  // namespace kemlin::matter::flow
