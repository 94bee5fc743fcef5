#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/body/api/body.h"
#include "engine/body/internal/plans_data_file.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::body {
namespace {

void RunPlansRefresh(kecs::iter& it) {
  while (it.next()) {
  }
  PlanCache& cache = *it.world().get_mut<PlanCache>();
  const config::BodyPlans* current = CurrentPlans();
  if (current == cache.source_root) return;
  PlanTable table = CompilePlans(*current);
  cache.capabilities = std::move(table.capabilities);
  cache.plans = std::move(table.plans);
  cache.heal_per_tick = table.heal_per_tick;
  cache.broken_heal_per_tick = table.broken_heal_per_tick;
  cache.broken_keeps = table.broken_keeps;
  cache.problems = std::move(table.problems);
  cache.source_root = current;
}

void RunAdmitHits(kecs::iter& it) {
  const kecs::world world = it.world();
  while (it.next()) {
    const auto* hits = it.field<const PartHit>(0);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      kecs::entity target = ecs::FindByStableId(world, hits[row].target);
      if (target.id() == 0 || !target.has<BodyPlan>() || target.has<PartDamage>()) continue;
      target.add<PartDamage>();
    }
  }
}

// Damage of one hit in millionths of the part's integrity, 0 to 1,000,000.
std::uint32_t HitDamage(const PartRecord& part, float amount) {
  const double x = static_cast<double>(part.hit_scale) * static_cast<double>(amount) /
                   static_cast<double>(part.integrity) * 1000000.0;
  if (!(x > 0)) return 0;  // negative, zero and NaN
  return x >= 1000000.0 ? kBroken : static_cast<std::uint32_t>(x);
}

void RunInjure(kecs::iter& it) {
  const kecs::world world = it.world();
  const PlanCache* cache = ecs::ReadSingleton<PlanCache>(world);
  while (it.next()) {
    const auto* hits = it.field<const PartHit>(0);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      const PartHit& hit = hits[row];
      const kecs::entity target = ecs::FindByStableId(world, hit.target);
      const BodyPlan* plan = target.id() == 0 ? nullptr : target.get<BodyPlan>();
      if (plan != nullptr && cache != nullptr) {
        auto* damage = target.get_mut<PartDamage>();
        const PlanRecord* record = FindPlan(cache->plans, plan->id);
        if (damage != nullptr && record != nullptr && hit.part < record->part_count) {
          std::uint32_t& lost = damage->lost[hit.part];
          lost = std::min(lost + HitDamage(record->parts[hit.part], hit.amount), kBroken);
        }
      }
      it.entity(row).destruct();
    }
  }
}

void RunLimitsUpdate(kecs::iter& it) {
  const PlanCache* cache = ecs::ReadSingleton<PlanCache>(it.world());
  if (cache == nullptr) return;
  while (it.next()) {
    const auto* plans = it.field<const BodyPlan>(0);
    auto* damage = it.field<PartDamage>(1);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      const PlanRecord* record = FindPlan(cache->plans, plans[row].id);
      if (record == nullptr) continue;
      BodyLimits limits;
      LimitsFromDamage(cache->broken_keeps, *record, damage[row].lost, limits);
      kecs::entity body = it.entity(row);
      body.set(limits);
      bool hurt = false;
      const std::uint32_t n = std::min<std::uint32_t>(record->part_count, kMaxParts);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t& lost = damage[row].lost[i];
        const std::uint32_t rate = lost == kBroken ? cache->broken_heal_per_tick : cache->heal_per_tick;
        if (lost > rate) hurt = true;
        lost = lost < rate ? 0 : lost - rate;
      }
      if (!hurt) {
        body.remove<PartDamage>();
        body.remove<BodyLimits>();
      }
    }
  }
}

}  // namespace

Body::Body(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<ecs::Identity>();
  ecs::RegisterTraits(world);
  world.module<Body>();

  kecs::entity plan = ecs::Register<BodyPlan>(world);
  ecs::AddTrait<ecs::trait::Persistent>(plan);
  ecs::SetReplicated(plan, ecs::kScopeRelevant);
  kecs::entity damage = ecs::Register<PartDamage>(world);
  ecs::AddTrait<ecs::trait::Persistent>(damage);
  ecs::SetReplicated(damage, ecs::kScopeRelevant);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<BodyLimits>(world));
  ecs::SetReplicated(ecs::Register<PartHit>(world), ecs::kScopeRelevant);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<PlanCache>(world)));
  if (!world.has<PlanCache>()) world.set(PlanCache{});

  const kecs::entity refresh =
      ecs::SystemKind<ecs::phase::Sim>(world.system("BodyPlansRefresh")).run(RunPlansRefresh);
  ecs::SystemWrites<PlanCache>(refresh);

  // The PartDamage terms match nothing; they tell the library that these systems change
  // it through commands, so the commands are merged before the next reader.
  const kecs::entity admit = ecs::SystemKind<ecs::phase::Sim>(
                                 world.system<const PartHit>("BodyAdmitHits").with<PartDamage>().out().src(0))
                                 .run(RunAdmitHits);
  ecs::SystemReads<ecs::StableId>(admit);
  ecs::SystemReads<BodyPlan>(admit);
  ecs::SystemWrites<PartDamage>(admit);
  ecs::SystemAfter(admit, refresh);

  const kecs::entity injure = ecs::SystemKind<ecs::phase::Sim>(world.system<const PartHit>("BodyInjure")
                                                                   .with<PartDamage>()
                                                                   .in()
                                                                   .src(0)
                                                                   .with<PartDamage>()
                                                                   .out()
                                                                   .src(0))
                                  .run(RunInjure);
  ecs::SystemReads<ecs::StableId>(injure);
  ecs::SystemReads<BodyPlan>(injure);
  ecs::SystemWrites<PartDamage>(injure);
  ecs::SystemReads<PlanCache>(injure);
  ecs::SystemAfter(injure, admit);

  const kecs::entity limits =
      ecs::SystemKind<ecs::phase::Sim>(
          world.system<const BodyPlan, PartDamage>("BodyLimitsUpdate").with<BodyLimits>().out().src(0))
          .run(RunLimitsUpdate);
  ecs::SystemWrites<BodyLimits>(limits);
  ecs::SystemReads<PlanCache>(limits);
  ecs::SystemAfter(limits, injure);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::body::Body", [](kecs::world& world) { world.import<Body>(); });

}  // namespace
}  // namespace kemlin::body
