#include <algorithm>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/relevance/api/relevance.h"
#include "engine/relevance/internal/levels.h"
#include "engine/relevance/internal/tuning_data_file.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::relevance {

double PublishTuning(const config::RelevanceTuning& tuning, Rings& rings, Budgets& budgets, ViewerSpots& spots) {
  const config::RelevanceTuning& t = tuning;
  rings.count = static_cast<std::uint8_t>(std::min<std::uint32_t>(t.rings(), kMaxRings));
  const float reach[kMaxRings] = {t.ring0_m(), t.ring1_m(), t.ring2_m(), t.ring3_m()};
  const std::uint32_t cap[kMaxRings] = {t.ring0_cap(), t.ring1_cap(), t.ring2_cap(), t.ring3_cap()};
  const std::uint32_t every[kMaxRings] = {t.ring0_every(), t.ring1_every(), t.ring2_every(), t.ring3_every()};
  for (std::size_t k = 0; k < kMaxRings; ++k) {
    // Consumers step a level once in `every` ticks and divide by it.
    rings.ring[k] = Ring{reach[k], t.hysteresis(), cap[k], std::max<std::uint32_t>(every[k], 1)};
  }

  std::fill(std::begin(budgets.lane_budget), std::end(budgets.lane_budget), 0u);
  if (const auto* lanes = t.lane_budget()) {
    const std::uint32_t n = std::min<std::uint32_t>(lanes->size(), kLanes);
    for (std::uint32_t i = 0; i < n; ++i) budgets.lane_budget[i] = lanes->Get(i);
  }
  const auto* benefits = t.level_benefit();
  if (benefits != nullptr && benefits->size() > 0) {
    for (std::uint32_t i = 0; i < kLevels; ++i) budgets.level_benefit[i] = benefits->Get(std::min(i, benefits->size() - 1));
  } else {
    const Budgets defaults;
    std::copy(std::begin(defaults.level_benefit), std::end(defaults.level_benefit), budgets.level_benefit);
  }
  budgets.price_stickiness = t.price_stickiness();
  spots.vertical_weight = t.vertical_weight();
  return t.lookahead_s();
}

namespace {

template <class T>
kecs::entity RegisterDerived(kecs::world& world, const char* path = nullptr) {
  return ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world, path));
}

template <class T>
void RegisterDerivedSingleton(kecs::world& world, const char* path = nullptr) {
  ecs::SetSingleton(RegisterDerived<T>(world, path));
}

using ViewerQuery = kecs::typed_query<const ecs::Position, const ecs::Velocity*, const Viewer>;

void RunViewers(kecs::iter& it) {
  while (it.next()) {
  }
  const kecs::world world = it.world();
  const auto* query = static_cast<const ViewerQuery*>(it.ctx());
  Rings& rings = *world.get_mut<Rings>();
  Budgets& budgets = *world.get_mut<Budgets>();
  ViewerSet& set = *world.get_mut<ViewerSet>();
  ViewerSpots& spots = *world.get_mut<ViewerSpots>();
  // One table for the whole run, even if a reload replaces it meanwhile.
  const double lookahead_s = PublishTuning(*CurrentTuning(), rings, budgets, spots);
  ViewerGather gather;
  BeginViewers(gather, lookahead_s, set);
  kecs::iter viewers = query->iterate();
  while (viewers.next()) {
    const auto* positions = viewers.field<const ecs::Position>(0);
    const auto* velocities = viewers.field<const ecs::Velocity>(1);
    for (std::int32_t row = 0; row < viewers.count(); ++row) {
      AddViewer(gather, positions[row], velocities != nullptr ? &velocities[row] : nullptr, set, spots);
    }
  }
  EndViewers(gather, set, spots);
}

void RunLevels(kecs::iter& it) {
  const kecs::world world = it.world();
  const Rings& rings = *world.get<Rings>();
  const Budgets& budgets = *world.get<Budgets>();
  Scratch& scratch = *world.get_mut<Scratch>();
  std::vector<LevelChange>& changes = world.get_mut<LevelChanges>()->changes;
  LanePrices& prices = *world.get_mut<LanePrices>();
  LevelFrame frame;
  PrepareFrame(rings, *world.get<ViewerSpots>(), frame);
  scratch.candidates.clear();
  changes.clear();
  while (it.next()) {
    VisitThings(frame, it.count(), it.field<const ecs::Position>(0), it.field<const Relevant>(1),
                it.field<Level>(2), it.field<const ecs::StableId>(3), it.field<const Importance>(4),
                it.field<const Cost>(5), scratch.candidates, changes);
  }
  FinishLevels(rings, budgets, scratch, prices, changes);
}

}  // namespace

Relevance::Relevance(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<ecs::Identity>();
  ecs::RegisterTraits(world);
  world.module<Relevance>();

  // The shared motion components keep their own names whichever module meets them first;
  // a query made inside this module's scope would otherwise name them after it.
  ecs::Register<ecs::Position>(world);
  ecs::Register<ecs::Velocity>(world);
  RegisterDerived<Viewer>(world);
  RegisterThingComponents(world);
  // Readers find the rings by the service path the plugin provides.
  RegisterDerivedSingleton<Rings>(world, "::kemlin::relevance::Relevance::Rings");
  RegisterDerivedSingleton<ViewerSet>(world);
  RegisterDerivedSingleton<ViewerSpots>(world);
  RegisterDerived<Importance>(world);
  RegisterDerivedSingleton<Scratch>(world);
  RegisterDerived<Cost>(world);
  RegisterDerivedSingleton<LanePrices>(world);
  RegisterDerivedSingleton<Budgets>(world);
  RegisterDerivedSingleton<LevelChanges>(world);

  world.set(Rings{});
  world.set(ViewerSet{});
  world.set(ViewerSpots{});
  world.set(Scratch{});
  world.set(LanePrices{});
  world.set(Budgets{});
  world.set(LevelChanges{});

  world.component<Relevant>().add(kecs::With, world.component<Level>().id());

  auto* viewer_query = new ViewerQuery(
      world.query_cached<const ecs::Position, const ecs::Velocity*, const Viewer>());
  const kecs::entity viewers = ecs::SystemKind<ecs::phase::PreSim>(world.system("RelevanceViewers"))
                                   .ctx(viewer_query, [](void* ctx) {
                                     auto* query = static_cast<ViewerQuery*>(ctx);
                                     query->destruct();
                                     delete query;
                                   })
                                   .run(RunViewers);
  ecs::SystemWrites<Rings>(viewers);
  ecs::SystemWrites<Budgets>(viewers);
  ecs::SystemWrites<ViewerSet>(viewers);
  ecs::SystemWrites<ViewerSpots>(viewers);
  ecs::SystemReads<Viewer>(viewers);
  // Its own query reads the viewers' positions and velocities: a writer of those must not
  // run beside it.
  ecs::SystemReads<ecs::Position>(viewers);
  ecs::SystemReads<ecs::Velocity>(viewers);

  const kecs::entity levels =
      ecs::SystemKind<ecs::phase::PreSim>(
          world.system<const ecs::Position, const Relevant, Level, const ecs::StableId, const Importance*,
                       const Cost*>("RelevanceLevels"))
          .run(RunLevels);
  ecs::SystemReads<Rings>(levels);
  ecs::SystemReads<ViewerSpots>(levels);
  ecs::SystemReads<Budgets>(levels);
  ecs::SystemWrites<LanePrices>(levels);
  ecs::SystemWrites<Scratch>(levels);
  ecs::SystemWrites<LevelChanges>(levels);
  ecs::SystemAfter(levels, viewers);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::relevance::Relevance",
                                               [](kecs::world& world) { world.import<Relevance>(); });

}  // namespace
}  // namespace kemlin::relevance
