#pragma once

// The work of "BodyNeedsWrite" on plain data, shared by the system, its tests and the
// benchmark.

#include <cstdint>
#include <optional>

#include "engine/life/api/life.h"
#include "engine/mind/api/mind.h"

namespace kemlin::body_needs {

// The first life tick after `tick` at which the stock is below its comfortable level,
// for a stock whose state at `tick` is at or above it; none when it never gets there or
// is further away than half of the remaining tick range.
std::optional<std::uint64_t> CrossingTick(const life::BodyStock& stock, const life::StockRule& rule,
                                          std::uint64_t tick, const life::StockState& state);

// What one run reads once.
struct NeedsFrame {
  const life::SpeciesTable* species = nullptr;
  const mind::DriveKeys* keys = nullptr;
  std::uint64_t life_ticks = 0;  // L
  std::uint64_t mind_ticks = 0;  // M
  // The last species looked up: bodies of one species come in runs.
  std::uint64_t last_key = 0;
  std::optional<std::uint32_t> last_row;
  // Per stock of that row, the drives (bit i: drive i) whose key is the stock's drive.
  std::uint16_t drives_of[life::kMaxStocks] = {};
};

// One body: deficits when its mind is due next tick, its next think pulled earlier to the
// first stock crossing when due or freshly decided.
void WriteNeeds(NeedsFrame& frame, const life::BodyStocks& stocks, const mind::Choice& choice,
                mind::DriveInputs& inputs, mind::Thinker& thinker);

}  // namespace kemlin::body_needs
