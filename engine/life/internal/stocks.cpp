#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/ecs/api/phases.h"
#include "engine/life/api/life.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::life {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t Saturate(__int128 v) { return static_cast<std::int64_t>(std::clamp<__int128>(v, kMin, kMax)); }

// Quotient rounded toward minus infinity, for a positive divisor.
std::int64_t FloorDiv(std::int64_t x, std::int64_t k) {
  const std::int64_t q = x / k;
  return (x % k != 0 && x < 0) ? q - 1 : q;
}

}  // namespace

std::optional<std::uint32_t> SpeciesTable::Find(std::uint64_t key) const {
  const auto at = std::lower_bound(order.begin(), order.end(), key,
                                   [this](std::uint32_t row, std::uint64_t k) { return keys[row] < k; });
  if (at == order.end() || keys[*at] != key) return std::nullopt;
  return *at;
}

StockState StockStateAt(const BodyStock& stock, const StockRule& rule, std::uint64_t tick) {
  const std::uint64_t k = stock.period == 0 ? 1 : stock.period;
  const std::uint64_t e = tick - stock.since;
  const std::uint64_t q = e / k;
  const std::uint64_t r = e % k;
  const auto period = static_cast<std::int64_t>(k);
  const std::int64_t x = static_cast<std::int64_t>(r) * stock.units + static_cast<std::int64_t>(stock.frac);
  const std::int64_t whole = Saturate(static_cast<__int128>(q) * stock.units);
  const std::int64_t part = FloorDiv(x, period);
  const std::int64_t change = Saturate(static_cast<__int128>(whole) + part);
  const std::int64_t raw = Saturate(static_cast<__int128>(stock.amount) + change);
  StockState state;
  state.amount = raw < rule.min ? rule.min : std::min(raw, rule.max);
  state.part = static_cast<std::uint64_t>(x - period * part);
  return state;
}

std::uint32_t StockDeficit(std::int64_t amount, const StockRule& rule) {
  if (amount >= rule.comfortable) return 0;
  if (amount <= rule.min) return 65536;
  const __int128 range = static_cast<__int128>(rule.comfortable) - rule.min;
  const __int128 gap = static_cast<__int128>(rule.comfortable) - amount;
  std::int64_t deficit;
  if (range < (static_cast<__int128>(1) << 46)) {
    // gap < range < 2^46: the product fits 64 bits.
    const auto r = static_cast<std::int64_t>(range);
    deficit = (static_cast<std::int64_t>(gap) * 65536 + r - 1) / r;
  } else {
    deficit = static_cast<std::int64_t>(std::min<__int128>(gap / (range / 65536) + 1, 65535));
  }
  return static_cast<std::uint32_t>(std::min<std::int64_t>(deficit, 65535));
}

void RegisterLifeTypes(kecs::world& world) {
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<BodyStocks>(world));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<SpeciesTable>(world)));
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Persistent>(ecs::Register<LifeClock>(world)));
}

}  // namespace kemlin::life
