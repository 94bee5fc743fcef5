#pragma once

// What a living body holds: per body up to six stocks that drift at a fixed rate, each
// stored as an amount at a life tick plus its rate and evaluated on demand; the species
// table that gives every stock its bounds, its comfortable level and the drive it feeds;
// and the life clock. Body needs reads them to feed the minds' drives.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/ecs/api/traits.h"

namespace kecs {
class world;
}

namespace kemlin::life {

inline constexpr std::size_t kMaxStocks = 6;

// One stock of one body: `amount` at life tick `since`, changing by `units` every
// `period` ticks (0 counts as 1); `frac` is the part of a period already accumulated.
struct BodyStock {
  std::int64_t amount = 0;
  std::uint64_t since = 0;
  std::int32_t units = 0;
  std::uint32_t period = 1;
  std::uint32_t frac = 0;
  std::uint32_t unused = 0;
  static constexpr std::array<ecs::MemberDecl, 6> Members() {
    return {ecs::Member<std::int64_t>("amount", offsetof(BodyStock, amount)),
            ecs::Member<std::uint64_t>("since", offsetof(BodyStock, since)),
            ecs::Member<std::int32_t>("units", offsetof(BodyStock, units)),
            ecs::Member<std::uint32_t>("period", offsetof(BodyStock, period)),
            ecs::Member<std::uint32_t>("frac", offsetof(BodyStock, frac)),
            ecs::Member<std::uint32_t>("unused", offsetof(BodyStock, unused))};
  }
};

// Component of a living body (Persistent): the species key (64-bit FNV-1a of its name)
// and its stocks in the order of the species' stocks.
struct BodyStocks {
  std::uint64_t species = 0;
  BodyStock stocks[kMaxStocks];
  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<std::uint64_t>("species", offsetof(BodyStocks, species)),
            ecs::StructMember<BodyStock>("stocks", offsetof(BodyStocks, stocks), kMaxStocks)};
  }
};

// One stock of a species: keys are 64-bit FNV-1a of the names (drive_key 0: feeds none).
struct StockRule {
  std::uint64_t name_key = 0;
  std::uint64_t drive_key = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t start = 0;
  std::int64_t comfortable = 0;
  std::int32_t units = 0;
  std::uint32_t period = 1;
};

struct SpeciesRow {
  StockRule slots[kMaxStocks];
  std::uint64_t stock_count = 0;
};

// World singleton (Derived): the compiled species list. `order` holds the row indices of
// the rows not retired, sorted by key (equal keys by row index).
struct SpeciesTable {
  std::vector<SpeciesRow> rows;
  std::vector<std::string> names;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint8_t> retired;
  std::vector<std::uint32_t> order;
  std::uint64_t content_hash = 0;
  std::uint64_t version = 0;
  std::string error;
  const void* source = nullptr;

  // The row of the species with this key: bisection over `order`, then an exact match.
  std::optional<std::uint32_t> Find(std::uint64_t key) const;
};

// World singleton (Persistent): life ticks since the world began.
struct LifeClock {
  std::uint64_t ticks = 0;
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint64_t>("ticks", offsetof(LifeClock, ticks))};
  }
};

// A stock at a tick: its amount, bounded by the rule, and the part of a period
// accumulated toward the next change (0 to period - 1).
struct StockState {
  std::int64_t amount = 0;
  std::uint64_t part = 0;
};
StockState StockStateAt(const BodyStock& stock, const StockRule& rule, std::uint64_t tick);
inline std::int64_t StockAmountAt(const BodyStock& stock, const StockRule& rule, std::uint64_t tick) {
  return StockStateAt(stock, rule, tick).amount;
}

// 0 at or above comfortable, 65536 at or below min, else at most 65535.
std::uint32_t StockDeficit(std::int64_t amount, const StockRule& rule);

// Registers BodyStocks (Persistent), SpeciesTable (Derived, singleton) and LifeClock
// (Persistent, singleton), for modules that read them whether or not life is imported.
void RegisterLifeTypes(kecs::world& world);

// Stands in for the life module until it lands: a typed, empty species table and a life
// clock at 0 that nothing advances.
class Life {
 public:
  explicit Life(kecs::world& world);
};

}  // namespace kemlin::life
