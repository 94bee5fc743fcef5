#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/internal/limits.h"

namespace kemlin::matter::rigid {
namespace {

constexpr std::int64_t kMaxRadiusMm = 100000;
// Volume of a cell in m^3 times mg per kg.
constexpr double kCellMgPerDensity = 15625.0;
// Bounds the whole-cell mass so that mass x share stays inside 64 bits.
constexpr double kMaxCellMassMg = 140737488355328.0;  // 2^47

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

std::int64_t ISqrt(std::int64_t v) {
  if (v <= 0) return 0;
  auto s = static_cast<std::int64_t>(std::sqrt(static_cast<double>(v)));
  while (s > 0 && s * s > v) --s;
  while ((s + 1) * (s + 1) <= v) ++s;
  return s;
}

// Cells whose centre 250 c + 125 lies within `reach` mm of `centre`, clipped to [lo, hi].
std::pair<std::int64_t, std::int64_t> SpanWithin(std::int64_t centre, std::int64_t reach, std::int64_t lo,
                                                 std::int64_t hi) {
  const std::int64_t half = kCellMm / 2;
  return {std::max(lo, CeilDiv(centre - half - reach, kCellMm)), std::min(hi, FloorDiv(centre - half + reach, kCellMm))};
}

std::int64_t CellMassMg(double density) {
  double mass = std::nearbyint(static_cast<double>(density) * kCellMgPerDensity);
  if (!(mass > -kMaxCellMassMg)) mass = -kMaxCellMassMg;  // also NaN
  if (mass > kMaxCellMassMg) mass = kMaxCellMassMg;
  return static_cast<std::int64_t>(mass);
}

}  // namespace

DigResult Dig(GroundEdit& edit, const RigidTuning& tuning, const DigAsk& request) {
  DigResult result;
  const std::int64_t r = std::min<std::int64_t>(request.radius_mm, kMaxRadiusMm);
  const std::int64_t c[3] = {request.x_mm, request.y_mm, request.z_mm};
  std::int64_t lo[3];
  std::int64_t hi[3];
  bool inside = true;
  for (int a = 0; a < 3; ++a) {
    // Far outside the saved range the centre may be anything 64 bits hold.
    if (c[a] < -kMaxCentreMm || c[a] > kMaxCentreMm) {
      inside = false;
      break;
    }
    lo[a] = FloorDiv(c[a] - r, kCellMm);
    hi[a] = FloorDiv(c[a] + r, kCellMm);
    if (lo[a] < kDigCellMin || hi[a] > kDigCellMax) inside = false;
  }

  const std::uint64_t examine_limit = std::uint64_t{64} * tuning.max_dig_cells;
  std::uint64_t examined = 0;
  std::map<std::pair<std::uint16_t, std::uint8_t>, std::int64_t> totals;
  std::int32_t box_min[3] = {0, 0, 0};
  std::int32_t box_max[3] = {0, 0, 0};
  const std::int64_t r2 = r * r;
  bool stop = !inside || tuning.max_dig_cells == 0;
  for (std::int64_t y = stop ? 1 : lo[1]; !stop && y <= hi[1]; ++y) {
    const std::int64_t dy = kCellMm * y + kCellMm / 2 - c[1];
    const std::int64_t rem_y = r2 - dy * dy;
    if (rem_y < 0) continue;
    const auto [z0, z1] = SpanWithin(c[2], ISqrt(rem_y), lo[2], hi[2]);
    for (std::int64_t z = z0; !stop && z <= z1; ++z) {
      const std::int64_t dz = kCellMm * z + kCellMm / 2 - c[2];
      const std::int64_t rem = rem_y - dz * dz;
      if (rem < 0) continue;
      const auto [x0, x1] = SpanWithin(c[0], ISqrt(rem), lo[0], hi[0]);
      for (std::int64_t x = x0; x <= x1; ++x) {
        if (examined == examine_limit) {
          stop = true;
          break;
        }
        ++examined;
        const auto cx = static_cast<std::int32_t>(x);
        const auto cy = static_cast<std::int32_t>(y);
        const auto cz = static_cast<std::int32_t>(z);
        const GroundCell cell = edit.Look(cx, cy, cz);
        if (!edit.Solid(cell)) continue;
        const int parts = std::min<int>(cell.count, 4);
        double hardness = 0;
        for (int i = 0; i < parts; ++i) {
          const std::uint16_t m = cell.parts[i].matter;
          if (m >= edit.matters.matters.size()) continue;
          const MatterRecord& matter = edit.matters.matters[m];
          const double h = matter.grain_mm > 0 ? 0.0 : static_cast<double>(matter.solid.hardness_mohs);
          hardness += cell.parts[i].share * h;
        }
        if (static_cast<float>(hardness / 32768.0) > request.max_hardness_mohs) continue;
        for (int i = 0; i < parts; ++i) {
          const std::uint16_t m = cell.parts[i].matter;
          const std::uint8_t phase = edit.PhaseOf(m);
          if (phase > 2) continue;
          const std::int64_t whole = CellMassMg(edit.matters.matters[m].Phase(phase).density);
          totals[{m, phase}] += whole * cell.parts[i].share / 32768;
        }
        edit.Write(cx, cy, cz, EmptyCell());
        const std::int32_t at[3] = {cx, cy, cz};
        for (int a = 0; a < 3; ++a) {
          box_min[a] = result.cells == 0 ? at[a] : std::min(box_min[a], at[a]);
          box_max[a] = result.cells == 0 ? at[a] : std::max(box_max[a], at[a]);
        }
        ++result.cells;
        // Every cell after the cap would either be skipped or end the dig.
        if (result.cells == tuning.max_dig_cells) {
          stop = true;
          break;
        }
      }
    }
  }
  for (const auto& [key, mass] : totals) {
    if (mass > 0) result.parts.push_back(DigPart{key.first, key.second, mass});
  }
  if (result.cells > 0) {
    const std::int64_t reach = tuning.collapse_reach_cells;
    const std::int64_t roof = tuning.max_roof_cells;
    const CollapseBox box{ClampCell(box_min[0] - reach), ClampCell(box_min[1] - reach), ClampCell(box_min[2] - reach),
                          ClampCell(box_max[0] + reach), ClampCell(box_max[1] + reach + roof),
                          ClampCell(box_max[2] + reach)};
    result.collapse = Collapse(edit, tuning, box);
  }
  result.touched = SortedBricks(edit.touched);
  Compact(edit.store);
  return result;
}

}  // namespace kemlin::matter::rigid
