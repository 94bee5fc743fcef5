#include <algorithm>

#include "game/anim_budget/api/anim_budget.h"

namespace kemlin::anim_budget {
namespace {

constexpr std::int64_t kFraction = std::int64_t{1} << 20;

int Row(std::uint8_t level) { return std::min<int>(level, kRows - 1); }

}  // namespace

void ClampSettings(BudgetSettings& settings) {
  for (std::int64_t& worth : settings.worth) worth = std::clamp<std::int64_t>(worth, 0, kMaxWorth);
  for (std::int64_t& weight : settings.weight) weight = std::clamp<std::int64_t>(weight, 0, kMaxWeight);
  for (std::int64_t& cost : settings.cost) cost = std::clamp<std::int64_t>(cost, 0, kMaxCost);
}

void BuildMenus(const BudgetSettings& settings, TierMenu menus[kRows]) {
  for (int r = 0; r < kRows; ++r) {
    TierMenu& menu = menus[r];
    const int first = std::min<int>(settings.best[r], 2);
    const int last = settings.worst[r] >= 3 ? 2 : std::max<int>(first, settings.worst[r]);
    menu.first = static_cast<std::uint8_t>(first);
    menu.count = static_cast<std::uint8_t>(last - first + 1);
    for (int k = 0; k < menu.count; ++k) {
      const int tier = first + k;
      menu.option[k].cost = settings.cost[tier];
      menu.option[k].value = settings.worth[tier] * (settings.weight[r] * kFraction) / 100;
    }
  }
}

int ChooseOption(const TierMenu& menu, std::int64_t price) {
  int best = 0;
  std::int64_t best_score = menu.option[0].value - price * menu.option[0].cost;
  for (int k = 1; k < menu.count; ++k) {
    const std::int64_t score = menu.option[k].value - price * menu.option[k].cost;
    if (score > best_score || (score == best_score && menu.option[k].cost < menu.option[best].cost)) {
      best = k;
      best_score = score;
    }
  }
  return best;
}

std::int64_t TotalCost(const std::uint64_t counts[kRows], const TierMenu menus[kRows], std::int64_t price) {
  std::int64_t total = 0;
  for (int r = 0; r < kRows; ++r) {
    if (counts[r] == 0) continue;
    total += static_cast<std::int64_t>(counts[r]) * menus[r].option[ChooseOption(menus[r], price)].cost;
  }
  return total;
}

AnimBudgetStats PickTiers(const BudgetSettings& given, const std::vector<std::uint8_t>& levels,
                          const std::vector<std::uint64_t>& keys, std::vector<std::uint8_t>& tiers,
                          std::vector<std::uint32_t>& candidates) {
  BudgetSettings settings = given;
  ClampSettings(settings);
  TierMenu menus[kRows];
  BuildMenus(settings, menus);

  std::uint64_t counts[kRows] = {};
  for (const std::uint8_t level : levels) ++counts[Row(level)];

  std::int64_t top = 0;
  for (const TierMenu& menu : menus) {
    for (int k = 0; k < menu.count; ++k) top = std::max(top, menu.option[k].value);
  }
  top = std::max<std::int64_t>(1, top + 1);

  std::int64_t price = 0;
  if (TotalCost(counts, menus, 0) > settings.budget) {
    std::int64_t lo = 0;
    std::int64_t hi = top;
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (TotalCost(counts, menus, mid) <= settings.budget) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    price = hi;
  }

  int base[kRows];
  int upgrade[kRows];
  for (int r = 0; r < kRows; ++r) {
    base[r] = ChooseOption(menus[r], price);
    upgrade[r] = price >= 1 ? ChooseOption(menus[r], price - 1) : base[r];
  }

  candidates.clear();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const int r = Row(levels[i]);
    if (upgrade[r] != base[r]) candidates.push_back(static_cast<std::uint32_t>(i));
  }
  auto delta_cost = [&](int r) { return menus[r].option[upgrade[r]].cost - menus[r].option[base[r]].cost; };
  auto delta_value = [&](int r) { return menus[r].option[upgrade[r]].value - menus[r].option[base[r]].value; };
  auto holds_upgrade = [&](std::uint32_t i) {
    const int r = Row(levels[i]);
    return tiers[i] == menus[r].first + upgrade[r];
  };
  // A cheaper choice never comes with a lower price, so every candidate's upgrade costs
  // more than its base, and comparing cross products compares value per instruction.
  std::sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int ra = Row(levels[a]);
    const int rb = Row(levels[b]);
    const std::int64_t left = delta_value(ra) * delta_cost(rb);
    const std::int64_t right = delta_value(rb) * delta_cost(ra);
    if (left != right) return left > right;
    const bool a_holds = holds_upgrade(a);
    const bool b_holds = holds_upgrade(b);
    if (a_holds != b_holds) return a_holds;
    return keys[a] < keys[b];
  });

  std::int64_t leftover = settings.budget - TotalCost(counts, menus, price);
  std::vector<std::uint8_t>& chosen = tiers;
  // Candidates are read for their current tier by the sort above; from here on `tiers`
  // takes the result.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const int r = Row(levels[i]);
    chosen[i] = static_cast<std::uint8_t>(menus[r].first + base[r]);
  }
  for (const std::uint32_t i : candidates) {
    const int r = Row(levels[i]);
    const std::int64_t extra = delta_cost(r);
    if (leftover >= extra) {
      chosen[i] = static_cast<std::uint8_t>(menus[r].first + upgrade[r]);
      leftover -= extra;
    }
  }

  AnimBudgetStats stats;
  stats.price = price;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const int r = Row(levels[i]);
    stats.instructions += menus[r].option[chosen[i] - menus[r].first].cost;
    if (chosen[i] == 0) ++stats.near_count;
    if (chosen[i] == 1) ++stats.mid_count;
    if (chosen[i] == 2) ++stats.far_count;
  }
  stats.over_budget = TotalCost(counts, menus, top) > settings.budget;
  return stats;
}

}  // namespace kemlin::anim_budget
