#include <algorithm>
#include <bit>
#include <utility>

#include "engine/matter/api/heat.h"
#include "engine/matter/rigid/api/rigid_dig.h"

namespace kemlin::matter::rigid {
namespace {

constexpr double kZeroC = 273.15;
constexpr std::uint8_t kUnknownPhase = 0xFE;
constexpr std::uint8_t kNoPhase = 0xFF;

std::uint8_t PhaseAt(const MatterRecord& matter, double temperature_c) {
  return StateFromHeat(matter, HeatAt(matter, temperature_c)).phase;
}

}  // namespace

double HeatAt(const MatterRecord& matter, double temperature_c) {
  const double t = std::max(temperature_c, -kZeroC);
  const double cs = matter.solid.heat_capacity;
  const double cl = matter.liquid.heat_capacity;
  const double cg = matter.gas.heat_capacity;
  const double melt = matter.melt_c;
  const double boil = matter.boil_c;
  if (melt >= kNever || t <= melt) return cs * (t + kZeroC);
  const double base = matter.latent_melt + (melt + kZeroC) * cs;
  if (boil >= kNever || t <= boil) return base + (t - melt) * cl;
  return cg * (t - boil) + matter.latent_boil + base + cl * (boil - melt);
}

bool IsSolidAt(const MatterTable& matters, const GroundCell& cell, float temperature_c) {
  const int count = std::min<int>(cell.count, 4);
  for (int i = 0; i < count; ++i) {
    const std::uint16_t m = cell.parts[i].matter;
    if (m < matters.matters.size() && PhaseAt(matters.matters[m], temperature_c) == 0) return true;
  }
  return false;
}

std::size_t CellCache::Slot(std::uint64_t key) const {
  const std::size_t mask = keys_.size() - 1;
  auto at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  while (keys_[at] != key && keys_[at] != kFree) at = (at + 1) & mask;
  return at;
}

const GroundCell* CellCache::Find(std::uint64_t key) const {
  if (keys_.empty()) return nullptr;
  const std::size_t at = Slot(key);
  return keys_[at] == key ? &cells_[at] : nullptr;
}

void CellCache::Put(std::uint64_t key, const GroundCell& cell) {
  if ((size_ + 1) * 2 > keys_.size()) Grow();
  const std::size_t at = Slot(key);
  if (keys_[at] == kFree) {
    keys_[at] = key;
    ++size_;
  }
  cells_[at] = cell;
}

void CellCache::Grow() {
  std::vector<std::uint64_t> keys = std::move(keys_);
  std::vector<GroundCell> cells = std::move(cells_);
  const std::size_t capacity = keys.empty() ? 4096 : keys.size() * 2;
  keys_.assign(capacity, kFree);
  cells_.assign(capacity, GroundCell{});
  shift_ = 64 - std::countr_zero(capacity);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == kFree) continue;
    const std::size_t at = Slot(keys[i]);
    keys_[at] = keys[i];
    cells_[at] = cells[i];
  }
}

GroundEdit::GroundEdit(RigidStore& store_in, const Source* source_in, const MatterTable& matters_in,
                       float ambient_c_in)
    : store(store_in), source(source_in), matters(matters_in), ambient_c(ambient_c_in) {}

std::uint8_t GroundEdit::PhaseOf(std::uint16_t matter) {
  if (matter >= matters.matters.size()) return kNoPhase;
  if (phases_.size() != matters.matters.size()) phases_.assign(matters.matters.size(), kUnknownPhase);
  std::uint8_t& phase = phases_[matter];
  if (phase == kUnknownPhase) phase = PhaseAt(matters.matters[matter], ambient_c);
  return phase;
}

bool GroundEdit::Solid(const GroundCell& cell) {
  const int count = std::min<int>(cell.count, 4);
  for (int i = 0; i < count; ++i) {
    if (PhaseOf(cell.parts[i].matter) == 0) return true;
  }
  return false;
}

GroundCell GroundEdit::Look(std::int32_t x, std::int32_t y, std::int32_t z) {
  const std::uint64_t key = PackCellKey(x, y, z);
  if (const GroundCell* found = cache.Find(key)) return *found;
  GroundCell cell = CellsAt(store, x, y, z);
  if (cell.natural != 0) {
    cell = GroundCell{};
    if (source != nullptr) {
      const MatterMix mix = source->Sample(std::int64_t{kCellMm} * x + kCellMm / 2, std::int64_t{kCellMm} * y + kCellMm / 2,
                                           std::int64_t{kCellMm} * z + kCellMm / 2);
      cell.count = std::min<std::uint8_t>(mix.count, 4);
      for (int i = 0; i < cell.count; ++i) cell.parts[i] = {mix.entries[i].matter, mix.entries[i].share};
    }
  }
  cache.Put(key, cell);
  return cell;
}

void GroundEdit::Write(std::int32_t x, std::int32_t y, std::int32_t z, const GroundCell& cell) {
  // Any write may change a span; clearing an empty map still walks its buckets.
  if (!spans.empty()) spans.clear();
  SetCell(store, x, y, z, cell);
  cache.Put(PackCellKey(x, y, z), cell);
  const BrickCoord brick = BrickOfCell(x, y, z);
  // Runs of writes to one brick need it listed once; the list is sorted and made unique later.
  if (touched.empty() || !(touched.back() == brick)) touched.push_back(brick);
}

std::vector<BrickCoord> SortedBricks(std::vector<BrickCoord> coords) {
  std::sort(coords.begin(), coords.end(), [](const BrickCoord& a, const BrickCoord& b) { return BrickBefore(a, b); });
  coords.erase(std::unique(coords.begin(), coords.end()), coords.end());
  return coords;
}

}  // namespace kemlin::matter::rigid
