#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_module.h"
#include "engine/matter/api/source.h"
#include "engine/plugin/api/import.h"

namespace kemlin::matter {

Matter::Matter(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Matter>();
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<MatterTable>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<SourceRef>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<ExchangeLedger>(world)));
  // Values set before the import (by the host or a test) are kept.
  if (!world.has<ExchangeLedger>()) world.set(ExchangeLedger{});
  if (!world.has<MatterTable>()) world.set(MatterTable{});
  if (!world.has<SourceRef>()) world.set(SourceRef{});
  Refresh(*world.get_mut<MatterTable>());

  const kecs::entity refresh =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("MatterRefresh")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        if (auto* table = it.world().get_mut<MatterTable>()) Refresh(*table);
      });
  ecs::SystemWrites<MatterTable>(refresh);

  const kecs::entity seal =
      ecs::SystemKind<ecs::phase::PostSim>(world.system("MatterExchangeSeal")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        if (auto* ledger = it.world().get_mut<ExchangeLedger>()) ledger->Seal();
      });
  ecs::SystemWrites<ExchangeLedger>(seal);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::matter::Matter",
                                               [](kecs::world& world) { world.import<Matter>(); });

}  // namespace
}  // namespace kemlin::matter
