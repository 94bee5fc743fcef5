#include <algorithm>

#include "engine/gpu_price/api/price.h"

namespace kemlin::gpu_price {
namespace {

constexpr std::size_t kMaxVersions = 8;

}  // namespace

std::size_t PickVersion(std::span<const PricedVersion> menu, const Price& price, std::size_t current) {
  const std::size_t count = std::min(menu.size(), kMaxVersions);
  if (count == 0) return 0;
  const float per_ms = price.per_ms;
  const bool priced = per_ms > 0.0f;  // also false for NaN
  // Untimed: the least loss, with no hysteresis.
  const auto cost = [&](std::size_t i) { return priced ? menu[i].loss + per_ms * menu[i].ms : menu[i].loss; };
  std::size_t best = 0;
  float best_cost = cost(0);
  for (std::size_t i = 1; i < count; ++i) {
    const float c = cost(i);
    if (c < best_cost || (c == best_cost && menu[i].ms < menu[best].ms)) {
      best = i;
      best_cost = c;
    }
  }
  if (!priced || current >= count || current == best) return best;
  return cost(current) - best_cost > price.switch_margin ? best : current;
}

}  // namespace kemlin::gpu_price
