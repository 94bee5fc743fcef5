#include <cmath>

#include "engine/matter/vessel/api/vessel.h"

namespace kemlin::matter::vessel {
namespace {

double LiquidDensity(const MatterTable& table, std::uint16_t matter) {
  return matter < table.matters.size() ? static_cast<double>(table.matters[matter].liquid.density) : 0.0;
}

std::int64_t Magnitude(std::int64_t v) {
  // |INT64_MIN| does not fit: such a heat is clamped by one millijoule.
  return v < 0 ? (v == INT64_MIN ? INT64_MAX : -v) : v;
}

// amount x |value| / whole without overflow, truncating: amount x (|value| div whole) +
// (amount x (|value| mod whole)) div whole, with value's sign. amount <= whole.
std::int64_t ShareOf(std::int64_t amount, std::int64_t value, std::int64_t whole) {
  const std::int64_t v = Magnitude(value);
  const std::int64_t share = amount * (v / whole) + static_cast<std::int64_t>(
                                 (static_cast<__int128>(amount) * (v % whole)) / whole);
  return value < 0 ? -share : share;
}

}  // namespace

bool IdLess(const ecs::StableId& a, const ecs::StableId& b) {
  return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
}

double Contents::VolumeMl(const MatterTable& table) const {
  double volume = 0.0;
  for (std::size_t i = 0; i < count && i < 4; ++i) {
    const double density = LiquidDensity(table, matters[i]);
    if (density > 0) volume += static_cast<double>(masses_mg[i]) / density;
  }
  return volume;
}

Piece Contents::Add(const MatterTable& table, double capacity_ml, const Piece& piece) {
  if (piece.mass_mg < 1) {
    heat_mj += piece.heat_mj;
    return Piece{piece.matter, 0, 0};
  }
  std::size_t slot = 0;
  while (slot < count && matters[slot] != piece.matter) ++slot;
  if (slot == count && count >= 4) return piece;
  const double density = LiquidDensity(table, piece.matter);
  std::int64_t fits = piece.mass_mg;
  if (density > 0) {
    const double room = capacity_ml - VolumeMl(table);
    if (!(room > 0)) {
      fits = 0;
    } else {
      const double amount = std::floor(density * room);
      fits = amount >= -9.2233720368547758e18 && amount < 9.2233720368547758e18 ? static_cast<std::int64_t>(amount)
                                                                                  : INT64_MIN;
      if (fits > piece.mass_mg) fits = piece.mass_mg;
    }
  }
  if (fits < 1) return piece;
  if (slot == count) {
    matters[slot] = piece.matter;
    masses_mg[slot] = 0;
    ++count;
  }
  const std::int64_t heat = fits == piece.mass_mg ? piece.heat_mj : ShareOf(fits, piece.heat_mj, piece.mass_mg);
  masses_mg[slot] += fits;
  heat_mj += heat;
  return Piece{piece.matter, piece.mass_mg - fits, piece.heat_mj - heat};
}

void Contents::Take(std::int64_t amount_mg, std::uint16_t matter, std::vector<Piece>& out) {
  if (count == 0) return;
  std::int64_t total = 0;
  std::int64_t available = 0;
  for (std::size_t i = 0; i < count; ++i) {
    total += masses_mg[i];
    if (matter == kNoIndex || matters[i] == matter) available += masses_mg[i];
  }
  if (amount_mg < 1 || available < 1) return;
  const std::int64_t wanted = amount_mg < available ? amount_mg : available;
  const std::int64_t heat = heat_mj;
  std::int64_t running = heat;
  for (std::size_t i = 0; i < count; ++i) {
    if (matter != kNoIndex && matters[i] != matter) continue;
    const std::int64_t part = amount_mg >= available ? masses_mg[i] : ShareOf(wanted, masses_mg[i], available);
    if (part < 1) continue;
    const std::int64_t part_heat = part >= total ? heat : ShareOf(part, heat, total);
    out.push_back(Piece{matters[i], part, part_heat});
    masses_mg[i] -= part;
    running -= part_heat;
  }
  heat_mj = running;
  std::uint8_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (masses_mg[i] < 1) continue;
    matters[kept] = matters[i];
    masses_mg[kept] = masses_mg[i];
    ++kept;
  }
  for (std::size_t i = kept; i < 4; ++i) {
    matters[i] = kNoIndex;
    masses_mg[i] = 0;
  }
  count = kept;
  // A heat remainder that truncation left goes with the last matter.
  if (count == 0) heat_mj = 0;
}

std::array<std::int64_t, 3> ToMillimetres(const std::array<double, 3>& metres) {
  std::array<std::int64_t, 3> mm{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double v = std::nearbyint(metres[i] * 1000);  // the default rounding: halves to even
    mm[i] = v == v && v > -9.2e18 && v < 9.2e18 ? static_cast<std::int64_t>(v) : 0;
  }
  return mm;
}

namespace {

void PoolAt(SpillPool& pool, const std::array<double, 3>& rim) {
  const std::array<std::int64_t, 3> mm = ToMillimetres(rim);
  pool.x_mm = mm[0];
  pool.y_mm = mm[1];
  pool.z_mm = mm[2];
}

}  // namespace

void SpillContents(SpillPool& pool, Contents& contents, const std::array<double, 3>& rim, std::vector<Piece>& scratch) {
  scratch.clear();
  std::int64_t total = 0;
  for (std::size_t i = 0; i < contents.count; ++i) total += contents.masses_mg[i];
  contents.Take(total, kNoIndex, scratch);
  for (const Piece& piece : scratch) {
    if (piece.mass_mg > 0) {
      if (pool.mass_mg.size() <= piece.matter) pool.mass_mg.resize(static_cast<std::size_t>(piece.matter) + 1, 0);
      pool.mass_mg[piece.matter] += piece.mass_mg;
    }
    pool.heat_mj += piece.heat_mj;
    PoolAt(pool, rim);
  }
  if (contents.heat_mj != 0) {
    pool.heat_mj += contents.heat_mj;
    PoolAt(pool, rim);
  }
  contents = Contents{};
}

}  // namespace kemlin::matter::vessel
