#include <cstdint>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/plugin/api/import.h"
#include "engine/relevance/api/relevance.h"
#include "game/anim_budget/api/anim_budget.h"
#include "game/anim_budget/internal/settings.h"
#include "game/anim_budget/internal/tuning_data_file.h"
#include "game/characters/api/anim_tier.h"
#include "game/characters/motion/api/motion_pose.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::anim_budget {

BudgetSettings SettingsFromTuning(const config::AnimBudgetTuning& t) {
  BudgetSettings s;
  s.budget = t.budget();
  const std::uint32_t costs[kTiers] = {t.near_cost(), t.mid_cost(), t.far_cost()};
  const std::uint32_t worths[kTiers] = {t.near_worth(), t.mid_worth(), t.far_worth()};
  const std::uint32_t weights[kRows] = {t.level0_weight(), t.level1_weight(), t.level2_weight(), t.level3_weight(),
                                        t.level4_weight()};
  const std::uint32_t best[kRows] = {t.level0_best(), t.level1_best(), t.level2_best(), t.level3_best(),
                                     t.level4_best()};
  const std::uint32_t worst[kRows] = {t.level0_worst(), t.level1_worst(), t.level2_worst(), t.level3_worst(),
                                      t.level4_worst()};
  for (int i = 0; i < kTiers; ++i) {
    s.cost[i] = costs[i];
    s.worth[i] = worths[i];
  }
  for (int r = 0; r < kRows; ++r) {
    s.weight[r] = weights[r];
    s.best[r] = static_cast<std::uint8_t>(best[r] & 0xFF);
    s.worst[r] = static_cast<std::uint8_t>(worst[r] & 0xFF);
  }
  ClampSettings(s);
  return s;
}

namespace {

template <class T>
kecs::entity RegisterDerived(kecs::world& world) {
  return ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world));
}

void RunPick(kecs::iter& it) {
  const kecs::world world = it.world();
  Scratch& scratch = *world.get_mut<Scratch>();
  scratch.levels.clear();
  scratch.keys.clear();
  scratch.tiers.clear();
  scratch.slots.clear();
  while (it.next()) {
    auto* tiers = it.field<characters::AnimTier>(0);
    const auto* levels = it.field<const relevance::Level>(1);
    const auto* ids = it.field<const ecs::StableId>(2);
    for (std::int32_t row = 0; row < it.count(); ++row) {
      const std::uint8_t level = levels != nullptr ? levels[row].value : 0;
      scratch.levels.push_back(level == relevance::kNoLevel ? 0 : level);
      scratch.keys.push_back(ids != nullptr ? ids[row].lo : it.entity(row).id());
      const std::uint8_t tier = tiers[row].value;
      scratch.tiers.push_back(tier <= characters::AnimTier::far ? tier : 255);
      scratch.slots.push_back(&tiers[row]);
    }
  }
  // One table for the whole pick, even if a reload replaces it meanwhile.
  const BudgetSettings settings = SettingsFromTuning(*CurrentTuning());
  *world.get_mut<AnimBudgetStats>() =
      PickTiers(settings, scratch.levels, scratch.keys, scratch.tiers, scratch.candidates);
  for (std::size_t i = 0; i < scratch.slots.size(); ++i) scratch.slots[i]->value = scratch.tiers[i];
}

}  // namespace

AnimBudget::AnimBudget(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<ecs::Identity>();
  ecs::RegisterTraits(world);
  world.module<AnimBudget>();

  RegisterDerived<characters::AnimTier>(world);
  ecs::SetSingleton(RegisterDerived<AnimBudgetStats>(world));
  ecs::SetSingleton(RegisterDerived<Scratch>(world));
  RegisterDerived<motion::MotionPose>(world);
  relevance::RegisterThingComponents(world);
  world.set(AnimBudgetStats{});
  world.set(Scratch{});

  world.observer<const motion::MotionPose>("AnimBudgetJoin").event(kecs::OnAdd).run([](kecs::iter& it) {
    while (it.next()) {
      for (std::int32_t row = 0; row < it.count(); ++row) {
        kecs::entity e = it.entity(row);
        if (!e.has<relevance::Relevant>()) e.set(relevance::Relevant{relevance::kUnpinned});
        if (!e.has<characters::AnimTier>()) e.set(characters::AnimTier{});
      }
    }
  });

  const kecs::entity pick =
      ecs::SystemKind<ecs::phase::Sim>(
          world.system<characters::AnimTier, const relevance::Level*, const ecs::StableId*,
                       const motion::MotionPose>("AnimBudgetPick"))
          .run(RunPick);
  ecs::SystemWrites<Scratch>(pick);
  ecs::SystemWrites<AnimBudgetStats>(pick);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::anim_budget::AnimBudget",
                                               [](kecs::world& world) { world.import<AnimBudget>(); });

}  // namespace
}  // namespace kemlin::anim_budget
