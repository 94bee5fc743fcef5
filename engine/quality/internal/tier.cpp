#include "engine/quality/api/tier.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine/ecs/api/traits.h"

namespace kemlin::quality {
namespace {

constexpr std::string_view kNames[] = {"low", "medium", "high", "ultra"};

}  // namespace

std::optional<Tier> ParseTier(std::string_view text) {
  for (Tier tier = 0; tier < std::size(kNames); ++tier) {
    if (text == kNames[tier]) return tier;
  }
  return std::nullopt;
}

std::string_view TierName(Tier tier) { return tier < std::size(kNames) ? kNames[tier] : "?"; }

std::size_t PickTier(std::size_t count, const std::function<Tier(std::size_t)>& tier_of, Tier t) {
  if (count == 0) {
    std::fputs("quality: a quality table has no rows\n", stderr);
    std::abort();
  }
  std::optional<std::size_t> best;
  std::optional<std::size_t> fallback;
  Tier best_tier = 0;
  Tier fallback_tier = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Tier tier = tier_of(i);
    if (tier <= t) {
      if (!best || tier > best_tier) {
        best = i;
        best_tier = tier;
      }
    } else if (!fallback || tier < fallback_tier) {
      fallback = i;
      fallback_tier = tier;
    }
  }
  return best ? *best : *fallback;
}

kecs::entity RegisterActiveTier(kecs::world& world) {
  ecs::RegisterTraits(world);
  kecs::entity component = world.component<ActiveTier>(kecs::root);
  ecs::AddTrait<ecs::trait::Local>(component);
  return component;
}

void RegisterQualityHandles(kecs::world& world) {
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Derived>(world.component<ForcedTier>(kecs::root));
  RegisterActiveTier(world);
}

kecs::entity FollowTier(kecs::world& world, std::string_view module, std::function<void(Tier)> follow) {
  const kecs::entity component = RegisterActiveTier(world);
  return world.observer<const ActiveTier>(std::string(module) + "FollowTier")
      .term_at(0)
      .src(component.id())
      .event(kecs::OnSet)
      .yield_existing()
      .each([follow = std::move(follow)](const ActiveTier& active) { follow(active.tier); });
}

}  // namespace kemlin::quality
