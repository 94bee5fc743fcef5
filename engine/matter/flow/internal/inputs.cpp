#include "engine/matter/flow/api/inputs.h"

#include <algorithm>
#include <limits>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/flow/internal/tuning_data_file.h"

namespace kemlin::matter::flow {
namespace {

constexpr std::uint16_t kAnyMatter = 0xFFFF;
constexpr std::int64_t kMaxRadius = 8000;

struct Cell {
  std::int32_t x = 0;
  std::int32_t z = 0;
};

// The cell under a position; nullopt when it falls outside 32 bits.
std::optional<Cell> CellOf(std::int64_t x, std::int64_t z) {
  const std::int64_t cx = FloorDiv(x, 1000);
  const std::int64_t cz = FloorDiv(z, 1000);
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  if (cx < lo || cx > hi || cz < lo || cz > hi) return std::nullopt;
  return Cell{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cz)};
}

bool CellBefore(std::int32_t ax, std::int32_t az, std::int32_t bx, std::int32_t bz) {
  return az != bz ? az < bz : ax < bx;
}

std::int32_t& CellValue(tiles::TileField& field, std::int32_t x, std::int32_t z, std::int32_t channel) {
  const std::optional<std::size_t> index = field.LiveIndex(0, TileOfCell(x, z));
  return field.LiveValues(0, *index, channel)[static_cast<std::size_t>(CellIndex(x, z))];
}

// Each tile once, in key order.
void AddTilesOnce(tiles::TileField& field, std::vector<tiles::TileCoord> keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  field.AddTiles(0, keys);
}

bool Postable(const ExchangeLedger& ledger, std::uint16_t from, std::uint16_t to) {
  return from < ledger.names.size() && to < ledger.names.size() && from != to;
}

void ApplyPatches(tiles::TileField& field, std::vector<GroundPatch>& patches) {
  if (patches.empty()) return;
  std::stable_sort(patches.begin(), patches.end(),
                   [](const GroundPatch& a, const GroundPatch& b) { return CellBefore(a.x, a.z, b.x, b.z); });
  std::vector<GroundPatch> held;
  std::vector<tiles::TileCoord> keys;
  for (const GroundPatch& patch : patches) {
    if (!field.FindTile(0, TileOfCell(patch.x, patch.z))) continue;
    held.push_back(patch);
    keys.push_back(TileOfCell(patch.x, patch.z));
  }
  AddTilesOnce(field, std::move(keys));
  for (const GroundPatch& patch : held) {
    if (patch.span_count < 1 || patch.span_count > 4) continue;
    CellValue(field, patch.x, patch.z, kGroundChannel) = patch.spans[patch.span_count - 1].floor_mm;
  }
  patches.clear();
}

void ApplyExchanges(LiquidWorld& world, std::vector<LiquidExchange>& exchanges) {
  if (exchanges.empty()) return;
  std::stable_sort(exchanges.begin(), exchanges.end(),
                   [](const LiquidExchange& a, const LiquidExchange& b) { return CellBefore(a.x, a.z, b.x, b.z); });
  std::vector<tiles::TileCoord> keys;
  for (const LiquidExchange& e : exchanges) keys.push_back(TileOfCell(e.x, e.z));
  AddTilesOnce(*world.tiles, std::move(keys));
  for (const LiquidExchange& e : exchanges) {
    std::int32_t& depth = CellValue(*world.tiles, e.x, e.z, kDepthChannel);
    // Any change beyond 2^32 saturates the same way, and the sum cannot overflow.
    const std::int64_t ml = std::clamp<std::int64_t>(e.ml, -(std::int64_t{1} << 32), std::int64_t{1} << 32);
    const std::int64_t now = std::clamp<std::int64_t>(depth + ml, 0, std::numeric_limits<std::int32_t>::max());
    if (now > depth) {
      world.added_ml += now - depth;
    } else {
      world.removed_ml += depth - now;
    }
    depth = static_cast<std::int32_t>(now);
  }
  exchanges.clear();
}

void Deliveries(LiquidWorld& world, std::vector<LiquidExchange>& exchanges, ExchangeLedger& ledger, std::uint16_t liquid) {
  const std::vector<Exchange> sealed = ledger.sealed;
  for (const Exchange& delivery : sealed) {
    if (delivery.to != world.sim) continue;
    std::int64_t rest = delivery.amount_mg;
    if (delivery.matter == liquid && delivery.amount_mg >= 1000) {
      if (const std::optional<Cell> cell = CellOf(delivery.position_mm[0], delivery.position_mm[2])) {
        const std::int64_t whole = delivery.amount_mg / 1000;
        exchanges.push_back(LiquidExchange{cell->x, cell->z, whole});
        rest = delivery.amount_mg - 1000 * whole;
      }
    }
    if (rest <= 0 || delivery.matter == kAnyMatter) continue;
    Exchange back;
    back.from = world.sim;
    back.to = delivery.from;
    back.matter = delivery.matter;
    back.amount_mg = rest;
    back.position_mm = delivery.position_mm;
    ledger.Post(back);
  }
}

struct Candidate {
  std::int64_t distance2 = 0;
  std::int32_t x = 0;
  std::int32_t z = 0;
};

void Draws(LiquidWorld& world, ExchangeLedger& ledger, const MatterRecord& matter, std::uint16_t liquid,
           double temperature_c) {
  // Far enough inside the grid that every candidate cell has a 32-bit coordinate.
  constexpr std::int64_t kLow = std::int64_t{std::numeric_limits<std::int32_t>::min()} * 1000 + kMaxRadius;
  constexpr std::int64_t kHigh = std::int64_t{std::numeric_limits<std::int32_t>::max()} * 1000 + 999 - kMaxRadius;
  tiles::TileField& field = *world.tiles;
  std::vector<Candidate> candidates;
  std::vector<tiles::TileCoord> keys;
  const std::vector<DrawRequest> requests = ledger.sealed_requests;
  for (const DrawRequest& request : requests) {
    if (request.to != world.sim || (request.matter != kAnyMatter && request.matter != liquid)) continue;
    if (!Postable(ledger, world.sim, request.from)) continue;  // the answer could not be posted
    const std::int64_t x = request.position_mm[0];
    const std::int64_t z = request.position_mm[2];
    if (x < kLow || x > kHigh || z < kLow || z > kHigh) continue;
    const std::int64_t wanted_total = request.amount_mg / 1000;
    if (wanted_total <= 0) continue;
    const std::int64_t r = std::min(request.radius_mm, kMaxRadius);
    candidates.clear();
    keys.clear();
    for (std::int64_t cz = FloorDiv(z - r, 1000); cz <= FloorDiv(z + r, 1000); ++cz) {
      for (std::int64_t cx = FloorDiv(x - r, 1000); cx <= FloorDiv(x + r, 1000); ++cx) {
        const auto ix = static_cast<std::int32_t>(cx);
        const auto iz = static_cast<std::int32_t>(cz);
        if (!field.FindTile(0, TileOfCell(ix, iz))) continue;
        const std::int64_t dx = 1000 * cx + 500 - x;
        const std::int64_t dz = 1000 * cz + 500 - z;
        if (dx * dx + dz * dz > r * r) continue;
        candidates.push_back(Candidate{dx * dx + dz * dz, ix, iz});
        keys.push_back(TileOfCell(ix, iz));
      }
    }
    if (candidates.empty()) continue;
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.distance2 != b.distance2) return a.distance2 < b.distance2;
      return CellBefore(a.x, a.z, b.x, b.z);
    });
    AddTilesOnce(field, keys);
    std::int64_t wanted = wanted_total;
    std::int64_t taken = 0;
    for (const Candidate& c : candidates) {
      if (wanted == 0) break;
      std::int32_t& depth = CellValue(field, c.x, c.z, kDepthChannel);
      const std::int64_t take = std::min<std::int64_t>(wanted, depth);
      if (take <= 0) continue;
      depth = static_cast<std::int32_t>(depth - take);
      wanted -= take;
      taken += take;
    }
    if (taken == 0) continue;
    world.removed_ml += taken;
    Exchange answer;
    answer.from = world.sim;
    answer.to = request.from;
    answer.matter = liquid;
    answer.amount_mg = taken * 1000;
    const double e = LiquidHeatContent(matter, temperature_c);
    answer.heat_mj = static_cast<std::int64_t>(static_cast<double>(answer.amount_mg) * e / 1000.0);
    answer.position_mm = request.position_mm;
    ledger.Post(answer);
  }
}

}  // namespace

InputTuning CurrentInputTuning() {
  const config::LiquidTuning& tuning = *LiquidTuningData();
  InputTuning out;
  if (tuning.matter() != nullptr) out.matter = tuning.matter()->str();
  out.temperature_c = tuning.temperature_c();
  return out;
}

double LiquidHeatContent(const MatterRecord& matter, double t_c) {
  return air::HeatContent(matter, std::max(t_c, -273.15));
}

void RunInputs(LiquidWorld& world, std::vector<GroundPatch>& patches, std::vector<LiquidExchange>& exchanges,
               ExchangeLedger& ledger, const MatterTable& table, const InputTuning& tuning) {
  ApplyPatches(*world.tiles, patches);
  const std::string name = tuning.matter.value_or(std::string());
  std::uint16_t liquid = NameIndex(table.matter_names, name);
  if (world.sim == 0) world.sim = ledger.OpenAccount("flow");
  if (liquid >= table.matters.size()) liquid = kAnyMatter;
  if (liquid == kAnyMatter) {
    ApplyExchanges(world, exchanges);
    return;
  }
  Deliveries(world, exchanges, ledger, liquid);
  ApplyExchanges(world, exchanges);
  Draws(world, ledger, table.matters[liquid], liquid, static_cast<double>(tuning.temperature_c));
}

}  // namespace kemlin::matter::flow
