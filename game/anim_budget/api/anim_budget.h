#pragma once

// The animation budget: every tick "AnimBudgetPick" gives each motion-matched character an
// `AnimTier` so that the counted instructions of all characters stay within one budget,
// spending it where a character's worth (by tier, weighted by its relevance level) is
// highest per instruction. `PickTiers` is the pure heart of it.

#include <cstdint>
#include <vector>

namespace kecs {
class world;
}

namespace kemlin::anim_budget {

inline constexpr int kRows = 5;   // relevance levels 0 to 3, and 4 for 4 and above
inline constexpr int kTiers = 3;  // near, mid, far

// Settings are clamped to these so that worth x weight x 2^20, price x cost, the row sums
// and the ordering's cross products fit in signed 64 bits (see the README).
inline constexpr std::int64_t kMaxWorth = 10000;
inline constexpr std::int64_t kMaxWeight = 300;  // percent
inline constexpr std::int64_t kMaxCost = std::int64_t{1} << 27;

// One pick's copy of the tuning.
struct BudgetSettings {
  std::int64_t budget = 1200000;
  std::int64_t cost[kTiers] = {288493, 134298, 152};
  std::int64_t worth[kTiers] = {100, 60, 0};
  std::int64_t weight[kRows] = {100, 40, 10, 2, 1};
  std::uint8_t best[kRows] = {0, 1, 1, 2, 2};
  std::uint8_t worst[kRows] = {1, 1, 2, 2, 2};
};

// Worths, weights and costs into their bounds.
void ClampSettings(BudgetSettings& settings);

// Singleton (Derived): the last pick's result.
struct AnimBudgetStats {
  std::int64_t price = 0;         // per counted instruction, 20 fractional bits of worth
  std::int64_t instructions = 0;  // of the tiers chosen, all characters
  std::uint32_t near_count = 0;
  std::uint32_t mid_count = 0;
  std::uint32_t far_count = 0;
  bool over_budget = false;  // even the least detailed tiers allowed cost more than the budget
};

struct TierOption {
  std::int64_t cost = 0;
  std::int64_t value = 0;
};

// The tiers a level row may take, from its most detailed (`first`) on.
struct TierMenu {
  std::uint8_t first = 0;
  std::uint8_t count = 1;
  TierOption option[kTiers];
};

// The menu of every row.
void BuildMenus(const BudgetSettings& settings, TierMenu menus[kRows]);
// The option a row takes at `price`: highest value - price x cost, then cheaper, then more detailed.
int ChooseOption(const TierMenu& menu, std::int64_t price);
// Summed cost of all characters when every row takes its choice at `price`.
std::int64_t TotalCost(const std::uint64_t counts[kRows], const TierMenu menus[kRows], std::int64_t price);

// `levels` (row bytes, clamped to 4 here), `keys` and `tiers` (in: current tier or 255; out:
// the chosen tier) have one element per character; `candidates` is working storage.
AnimBudgetStats PickTiers(const BudgetSettings& settings, const std::vector<std::uint8_t>& levels,
                          const std::vector<std::uint64_t>& keys, std::vector<std::uint8_t>& tiers,
                          std::vector<std::uint32_t>& candidates);

// The module: the join observer, the pick system and the tuning file.
class AnimBudget {
 public:
  explicit AnimBudget(kecs::world& world);
};

}  // namespace kemlin::anim_budget
