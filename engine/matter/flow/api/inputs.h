#pragma once

// What reaches the liquid tiles from outside, once per tick before the flow moves: ground
// patches from hydrology, liquid delivered to "flow" through the exchange ledger (whole
// millilitres of the tiles' own matter are kept, the rest goes back to its sender), queued
// exchanges, and draws that take from the cells nearest a point and hand the liquid with
// its heat to the asker. Positions from other simulations are range-checked before they
// become cells: a delivery off the 32-bit cell grid goes back whole, such a draw is
// ignored. A draw whose answer the ledger would refuse takes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/matter/flow/api/liquid_world.h"

namespace kemlin::matter {
class ExchangeLedger;
struct MatterRecord;
struct MatterTable;
}  // namespace kemlin::matter

namespace kemlin::matter::flow {

struct GroundSpan {
  std::int32_t floor_mm = 0;
  std::int32_t ceiling_mm = 2147483647;
};

// The ground of one cell: the floor of the last valid span (1 to 4 valid; else skipped).
struct GroundPatch {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::uint8_t span_count = 0;
  std::uint8_t reserved[3] = {0, 0, 0};
  GroundSpan spans[4];
};

// Liquid handed to one cell, ml (negative takes).
struct LiquidExchange {
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::int64_t ml = 0;
};

struct InputTuning {
  std::optional<std::string> matter;  // the tiles' matter by name; absent matches only ""
  float temperature_c = 15.0f;
};

// The tuning's matter and temperature as the inputs read them.
InputTuning CurrentInputTuning();

// Cell and tile of a position, rounding towards minus infinity.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
constexpr tiles::TileCoord TileOfCell(std::int32_t x, std::int32_t z) { return {x >> 5, z >> 5}; }
constexpr int CellIndex(std::int32_t x, std::int32_t z) { return (z & 31) * 32 + (x & 31); }

// Heat content, J/kg from absolute zero, that the tiles' liquid holds at `t_c` (at least
// absolute zero).
double LiquidHeatContent(const MatterRecord& matter, double t_c);

void RunInputs(LiquidWorld& world, std::vector<GroundPatch>& patches, std::vector<LiquidExchange>& exchanges,
               ExchangeLedger& ledger, const MatterTable& table, const InputTuning& tuning);

}  // namespace kemlin::matter::flow
