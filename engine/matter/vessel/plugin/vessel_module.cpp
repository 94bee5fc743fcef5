#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/items/api/item_kind_table.h"
#include "engine/items/api/items.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_module.h"
#include "engine/matter/vessel/api/vessel.h"
#include "engine/matter/vessel/internal/vessel_world.h"
#include "engine/plugin/api/import.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::matter::vessel {
namespace {

template <class T>
void DerivedSingleton(const kecs::world& world) {
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world)));
}

void SaveBlock(const kecs::world& world, std::vector<serialize::StateChunk>& chunks) {
  const VesselWorld* store = world.get<VesselWorld>();
  const MatterTable* table = world.get<MatterTable>();
  if (store != nullptr && table != nullptr) SaveVesselStore(*store, *table, chunks);
}

bool RestoreBlock(kecs::world& world, std::span<const serialize::StateChunk> chunks) {
  VesselWorld* store = world.get_mut<VesselWorld>();
  const MatterTable* table = world.get<MatterTable>();
  return store != nullptr && table != nullptr && RestoreVesselStore(*store, *table, chunks);
}

}  // namespace

Vessels::Vessels(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<Matter>();
  world.import<items::Items>();
  world.module<Vessels>();

  DerivedSingleton<VesselCommands>(world);
  DerivedSingleton<VesselView>(world);
  DerivedSingleton<items::ItemKindTable>(world);
  items::RegisterItemComponents(world);
  const kecs::entity id = ecs::Register<ecs::StableId>(world);
  ecs::AddTrait<ecs::trait::Persistent>(id);
  ecs::SetReplicated(id, 3);
  DerivedSingleton<VesselWorld>(world);
  if (!world.has<VesselCommands>()) world.set(VesselCommands{});
  if (!world.has<VesselView>()) world.set(VesselView{});
  if (!world.has<VesselWorld>()) {
    VesselWorld store;
    ExchangeLedger* ledger = world.get_mut<ExchangeLedger>();
    store.vessel_party = ledger->OpenAccount("vessel");
    store.flow_party = ledger->OpenAccount("flow");
    world.set(std::move(store));
  }

  serialize::StateStore block;
  block.name = "kemlin::matter::vessel::Store";
  block.persistent = true;
  block.save = SaveBlock;
  block.restore = RestoreBlock;
  serialize::AddStateStore(world, std::move(block));

  const kecs::entity step = ecs::SystemKind<ecs::phase::Input>(world.system("VesselStep")).run([](kecs::iter& it) {
    while (it.next()) {
    }
    const kecs::world w = it.world();
    VesselWorld* store = w.get_mut<VesselWorld>();
    VesselCommands* commands = w.get_mut<VesselCommands>();
    VesselView* view = w.get_mut<VesselView>();
    ExchangeLedger* ledger = w.get_mut<ExchangeLedger>();
    const MatterTable* table = w.get<MatterTable>();
    const items::ItemKindTable* kinds = w.get<items::ItemKindTable>();
    if (store == nullptr || commands == nullptr || view == nullptr || ledger == nullptr || table == nullptr) return;
    static const items::ItemKindTable kNoKinds;
    std::vector<FoundItem> found;
    w.query<const items::Item, const ecs::Position, const ecs::StableId>().each(
        [&found](kecs::entity e, const items::Item& item, const ecs::Position& at, const ecs::StableId& sid) {
          found.push_back(FoundItem{item.kind, {at.x, at.y, at.z}, sid, e.has<items::HeldBy>()});
        });
    StepVessels(*store, found, kinds != nullptr ? *kinds : kNoKinds, *table, CurrentVesselTuning(), *commands,
                *ledger, *view);
  });
  ecs::SystemWrites<VesselWorld>(step);
  ecs::SystemWrites<VesselView>(step);
  ecs::SystemWrites<VesselCommands>(step);
  ecs::SystemWrites<ExchangeLedger>(step);
  ecs::SystemReads<MatterTable>(step);
  ecs::SystemReads<items::ItemKindTable>(step);
  ecs::SystemReads<items::Item>(step);
  ecs::SystemReads<items::HeldBy>(step);
  ecs::SystemReads<ecs::Position>(step);
  ecs::SystemReads<ecs::StableId>(step);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::matter::vessel::Vessels",
                                               [](kecs::world& world) { world.import<Vessels>(); });

}  // namespace
}  // namespace kemlin::matter::vessel
