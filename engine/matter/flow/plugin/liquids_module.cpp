#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_module.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/flow/api/liquids.h"
#include "engine/plugin/api/import.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/tiles/api/field_state.h"

namespace kemlin::matter::flow {
namespace {

template <class T>
void RegisterSingleton(kecs::world& world, T value) {
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world)));
  if (!world.has<T>()) world.set(std::move(value));
}

void Inputs(const kecs::world& world) {
  LiquidWorld* liquid = world.get_mut<LiquidWorld>();
  GroundPatches* patches = world.get_mut<GroundPatches>();
  LiquidExchanges* exchanges = world.get_mut<LiquidExchanges>();
  ExchangeLedger* ledger = world.get_mut<ExchangeLedger>();
  const MatterTable* table = world.get<MatterTable>();
  if (liquid == nullptr || patches == nullptr || exchanges == nullptr || ledger == nullptr || table == nullptr) return;
  RunInputs(*liquid, patches->patches, exchanges->exchanges, *ledger, *table, CurrentInputTuning());
}

void Step(const kecs::world& world) {
  LiquidWorld* liquid = world.get_mut<LiquidWorld>();
  GroundRequests* requests = world.get_mut<GroundRequests>();
  if (liquid == nullptr || requests == nullptr) return;
  const jobs::Jobs* jobs = world.get<jobs::Jobs>();
  const LiquidBasinSeed* seed = world.get<LiquidBasinSeed>();
  static const std::shared_ptr<const BasinSeed> kNone;
  RunLiquidTick(*liquid, jobs != nullptr ? jobs->scheduler : nullptr, world.get<LiquidWeather>(),
                seed != nullptr ? seed->seed : kNone, requests->tiles, CurrentSettings());
}

}  // namespace

Liquids::Liquids(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Liquids>();
  RegisterSingleton(world, GroundPatches{});
  RegisterSingleton(world, GroundRequests{});
  RegisterSingleton(world, LiquidExchanges{});
  RegisterSingleton(world, LiquidBasinSeed{});
  RegisterSingleton(world, LiquidWeather{});
  RegisterSingleton(world, LiquidWorld{});

  tiles::AddFieldState(world, kTilesBlockName, true, [](const kecs::world& w) -> tiles::TileField* {
    const LiquidWorld* liquid = w.get<LiquidWorld>();
    return liquid != nullptr ? liquid->tiles.get() : nullptr;
  });
  serialize::StateStore sim;
  sim.name = kSimBlockName;
  sim.persistent = true;
  sim.save = [](const kecs::world& w, std::vector<serialize::StateChunk>& chunks) {
    if (const LiquidWorld* liquid = w.get<LiquidWorld>()) SaveSim(*liquid, chunks);
  };
  sim.restore = [](kecs::world& w, std::span<const serialize::StateChunk> chunks) {
    LiquidWorld* liquid = w.get_mut<LiquidWorld>();
    return liquid != nullptr && RestoreSim(*liquid, chunks);
  };
  serialize::AddStateStore(world, std::move(sim));

  const kecs::entity inputs =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("LiquidInputs")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        Inputs(it.world());
      });
  ecs::SystemWrites<LiquidWorld>(inputs);
  ecs::SystemWrites<GroundPatches>(inputs);
  ecs::SystemWrites<LiquidExchanges>(inputs);
  ecs::SystemWrites<ExchangeLedger>(inputs);
  ecs::SystemReads<MatterTable>(inputs);
  ecs::SystemAfter(inputs, ecs::SystemOf<Matter>(world, "MatterRefresh"));

  ecs::SetSingleton(world.component<jobs::Jobs>(kecs::root));
  const kecs::entity step = ecs::SystemKind<ecs::phase::Sim>(world.system("LiquidStep")).run([](kecs::iter& it) {
    while (it.next()) {
    }
    Step(it.world());
  });
  ecs::SystemWrites<LiquidWorld>(step);
  ecs::SystemWrites<GroundRequests>(step);
  ecs::SystemReads<jobs::Jobs>(step);
  ecs::SystemReads<LiquidBasinSeed>(step);
  ecs::SystemReads<LiquidWeather>(step);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::matter::flow::Liquids",
                                               [](kecs::world& world) { world.import<Liquids>(); });

}  // namespace
}  // namespace kemlin::matter::flow
