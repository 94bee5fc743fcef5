#include "engine/body_needs/internal/needs.h"

#include <algorithm>

namespace kemlin::body_needs {

std::optional<std::uint64_t> CrossingTick(const life::BodyStock& stock, const life::StockRule& rule,
                                          std::uint64_t tick, const life::StockState& state) {
  if (stock.units >= 0) return std::nullopt;  // it never falls
  const std::int64_t w = rule.comfortable;
  if (static_cast<__int128>(w) - 1 < rule.min) return std::nullopt;  // it never gets there
  const std::uint64_t k = stock.period == 0 ? 1 : stock.period;
  const auto fall = static_cast<std::uint64_t>(-static_cast<std::int64_t>(stock.units));
  const auto above = static_cast<std::uint64_t>(static_cast<__int128>(state.amount) - w);
  const std::uint64_t n = above / fall;
  const std::uint64_t d = above % fall;
  // n > ((2^64 - 1 - tick) div k) div 2, without dividing: n x 2k > 2^64 - 1 - tick.
  if (static_cast<unsigned __int128>(n) * (2 * static_cast<unsigned __int128>(k)) > ~std::uint64_t{0} - tick) {
    return std::nullopt;
  }
  return tick + 1 + n * k + (d * k + state.part) / fall;
}

void WriteNeeds(NeedsFrame& frame, const life::BodyStocks& stocks, const mind::Choice& choice,
                mind::DriveInputs& inputs, mind::Thinker& thinker) {
  const std::uint64_t next = thinker.next_tick;
  const std::uint64_t m = frame.mind_ticks;
  const bool due = next >= 1 && next <= m + 1;
  const bool fresh = next > m + 1 && choice.tick == m;
  if (!due && !fresh) return;
  if (stocks.species != frame.last_key || !frame.last_row) {
    frame.last_key = stocks.species;
    frame.last_row = frame.species->Find(stocks.species);
    if (frame.last_row) {
      const life::SpeciesRow& row = frame.species->rows[*frame.last_row];
      const mind::DriveKeys& keys = *frame.keys;
      const std::size_t count = std::min<std::size_t>(keys.count, mind::kMaxDrives);
      for (std::size_t j = 0; j < life::kMaxStocks; ++j) {
        frame.drives_of[j] = 0;
        const std::uint64_t drive = row.slots[j].drive_key;
        for (std::size_t i = 0; drive != 0 && i < count; ++i) {
          if (keys.keys[i] == drive) frame.drives_of[j] |= static_cast<std::uint16_t>(1u << i);
        }
      }
    }
  }
  if (!frame.last_row) return;
  const life::SpeciesRow& row = frame.species->rows[*frame.last_row];
  const std::size_t used = std::min<std::uint64_t>(row.stock_count, life::kMaxStocks);
  const std::uint64_t t = frame.life_ticks + 1;
  // Left uninitialised: only the used entries are written and read.
  std::int64_t amount[life::kMaxStocks];
  std::uint64_t part[life::kMaxStocks];
  for (std::size_t j = 0; j < used; ++j) {
    const life::StockState state = life::StockStateAt(stocks.stocks[j], row.slots[j], t);
    amount[j] = state.amount;
    part[j] = state.part;
  }

  if (due) {
    // Each drive gets the largest deficit of the stocks that feed it; the others 0.
    for (std::int32_t& deficit : inputs.deficit) deficit = 0;
    for (std::size_t j = 0; j < used; ++j) {
      std::uint32_t drives = frame.drives_of[j];
      if (drives == 0) continue;
      const auto deficit = static_cast<std::int32_t>(life::StockDeficit(amount[j], row.slots[j]));
      while (drives != 0) {
        const int i = __builtin_ctz(drives);
        drives &= drives - 1;
        inputs.deficit[i] = std::max(inputs.deficit[i], deficit);
      }
    }
  }

  // A crossing is at least T + 1, that is M + 2 on the mind clock, so a due mind (next
  // think at most M + 1) is never moved; with both clocks below 2^62 no sum wraps.
  constexpr std::uint64_t kSafe = std::uint64_t{1} << 62;
  if (due && m < kSafe && frame.life_ticks < kSafe) return;
  std::optional<std::uint64_t> earliest;
  for (std::size_t j = 0; j < used; ++j) {
    const life::StockRule& rule = row.slots[j];
    if (rule.drive_key == 0 || amount[j] < rule.comfortable) continue;
    const std::optional<std::uint64_t> crossing = CrossingTick(stocks.stocks[j], rule, t, life::StockState{amount[j], part[j]});
    if (crossing && (!earliest || *crossing < *earliest)) earliest = crossing;
  }
  if (earliest) {
    const std::uint64_t candidate = *earliest + (m - frame.life_ticks);
    if (candidate < thinker.next_tick) thinker.next_tick = candidate;
  }
}

}  // namespace kemlin::body_needs
