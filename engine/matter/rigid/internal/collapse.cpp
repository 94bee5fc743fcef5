#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engine/matter/rigid/api/rigid_dig.h"

namespace kemlin::matter::rigid {
namespace {

struct Cell {
  std::int32_t x;
  std::int32_t y;
  std::int32_t z;
  friend bool operator==(const Cell&, const Cell&) = default;
};

inline bool CellBefore(const Cell& a, const Cell& b) {
  if (a.y != b.y) return a.y < b.y;
  if (a.z != b.z) return a.z < b.z;
  return a.x < b.x;
}

bool Inside(const CollapseBox& box, std::int64_t x, std::int64_t y, std::int64_t z) {
  return x >= box.min_x && x <= box.max_x && y >= box.min_y && y <= box.max_y && z >= box.min_z && z <= box.max_z;
}

// Cells right above an emptied stored cell, inside the box, sorted and unique.
void FindCandidates(const RigidStore& store, const CollapseBox& box, std::vector<Cell>& out) {
  out.clear();
  const BrickCoord lo = BrickOfCell(box.min_x, box.min_y, box.min_z);
  const BrickCoord hi = BrickOfCell(box.max_x, box.max_y, box.max_z);
  std::vector<bool> emptied;
  for (std::size_t at = LowerBrick(store.bricks, lo); at < store.bricks.size(); ++at) {
    const Brick& brick = store.bricks[at];
    if (brick.y > hi.y) break;
    if (brick.z < lo.z || brick.z > hi.z || brick.x < lo.x || brick.x > hi.x) continue;
    emptied.assign(brick.palette.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < brick.palette.size(); ++i) {
      emptied[i] = brick.palette[i].natural == 0 && brick.palette[i].count == 0;
      any = any || emptied[i];
    }
    if (!any) continue;
    for (std::int32_t slot = 0; slot < kBrickSlots; ++slot) {
      if (!emptied[brick.cells[static_cast<std::size_t>(slot)]]) continue;
      const std::int64_t x = std::int64_t{brick.x} * 8 + (slot & 7);
      const std::int64_t z = std::int64_t{brick.z} * 8 + ((slot >> 3) & 7);
      const std::int64_t y = std::int64_t{brick.y} * 8 + (slot >> 6) + 1;
      if (Inside(box, x, y, z)) {
        out.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)});
      }
    }
  }
  const std::int64_t width[3] = {std::int64_t{box.max_x} - box.min_x, std::int64_t{box.max_y} - box.min_y,
                                 std::int64_t{box.max_z} - box.min_z};
  if (width[0] < (1 << 21) && width[1] < (1 << 21) && width[2] < (1 << 21)) {
    // Offsets in the box packed y, z, x into one word sort the same as (y, z, x), faster.
    std::vector<std::uint64_t> keys;
    keys.reserve(out.size());
    for (const Cell& c : out) {
      keys.push_back((static_cast<std::uint64_t>(std::int64_t{c.y} - box.min_y) << 42) |
                     (static_cast<std::uint64_t>(std::int64_t{c.z} - box.min_z) << 21) |
                     static_cast<std::uint64_t>(std::int64_t{c.x} - box.min_x));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    out.clear();
    for (const std::uint64_t k : keys) {
      out.push_back({static_cast<std::int32_t>(box.min_x + static_cast<std::int64_t>(k & 0x1FFFFF)),
                     static_cast<std::int32_t>(box.min_y + static_cast<std::int64_t>(k >> 42)),
                     static_cast<std::int32_t>(box.min_z + static_cast<std::int64_t>((k >> 21) & 0x1FFFFF))});
    }
    return;
  }
  std::sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) { return CellBefore(a, b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool RoofFalls(GroundEdit& edit, const RigidTuning& tuning, const Cell& c, const GroundCell& cell) {
  const std::int32_t below = c.y - 1;
  const std::int32_t span = std::min(VoidSpan(edit, c.x, below, c.z, 1, tuning.max_span_cells),
                                     VoidSpan(edit, c.x, below, c.z, 0, tuning.max_span_cells));
  std::int32_t t = 1;
  while (t < tuning.max_roof_cells) {
    const std::int64_t up = std::int64_t{c.y} + t;
    if (up > std::numeric_limits<std::int32_t>::max()) break;
    const GroundCell above = edit.Look(c.x, static_cast<std::int32_t>(up), c.z);
    if (above.count == 0 || above.loose != 0 || !edit.Solid(above)) break;
    ++t;
  }
  double density = 0;
  double strength = 0;
  for (int i = 0; i < std::min<int>(cell.count, 4); ++i) {
    const std::uint16_t m = cell.parts[i].matter;
    if (m >= edit.matters.matters.size()) continue;
    const PhaseRecord& solid = edit.matters.matters[m].solid;
    density += cell.parts[i].share * static_cast<double>(solid.density) / 32768.0;
    strength += cell.parts[i].share * static_cast<double>(solid.strength_mpa) / 32768.0 * 1000000.0;
  }
  const double length = 0.25 * span;
  const double stress =
      density * static_cast<double>(tuning.gravity_m_s2) * (length * length) / (2.0 * 0.25 * t);
  return stress > static_cast<double>(tuning.mass_tensile_ratio) * strength;
}

}  // namespace

std::int32_t VoidSpan(GroundEdit& edit, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t axis,
                      std::int32_t limit) {
  const std::uint64_t key = PackCellKey(x, y, z) * 2 + static_cast<std::uint64_t>(axis);
  if (const auto found = edit.spans.find(key); found != edit.spans.end() && found->second != 0) return found->second;
  // The run is [s] plus the void cells found on either side; only their positions matter.
  std::int64_t low = axis == 0 ? x : z;
  std::int64_t high = low;
  const std::int64_t start = low;
  std::int64_t size = 1;
  for (const int direction : {-1, 1}) {
    std::int64_t at = start;
    while (limit > 0 && size < limit) {
      at += direction;
      if (at < std::numeric_limits<std::int32_t>::min() || at > std::numeric_limits<std::int32_t>::max()) break;
      const auto step = static_cast<std::int32_t>(at);
      const GroundCell cell = axis == 0 ? edit.Look(step, y, z) : edit.Look(x, y, step);
      if (edit.Solid(cell)) break;
      ++size;
      low = std::min(low, at);
      high = std::max(high, at);
    }
  }
  const auto n = static_cast<std::int32_t>(size);
  for (std::int64_t at = low; at <= high; ++at) {
    const auto v = static_cast<std::int32_t>(at);
    const std::uint64_t cell_key = (axis == 0 ? PackCellKey(v, y, z) : PackCellKey(x, y, v)) * 2 +
                                   static_cast<std::uint64_t>(axis);
    edit.spans[cell_key] = n;
  }
  return n;
}

CollapseResult Collapse(GroundEdit& edit, const RigidTuning& tuning, const CollapseBox& box) {
  CollapseResult result;
  std::vector<Cell> candidates;
  std::vector<Cell> falling;
  for (;;) {
    if (tuning.max_collapse_passes < 1 || result.passes >= tuning.max_collapse_passes) {
      result.done = false;
      return result;
    }
    FindCandidates(edit.store, box, candidates);
    falling.clear();
    for (const Cell& c : candidates) {
      const GroundCell cell = edit.Look(c.x, c.y, c.z);
      if (cell.count == 0 || !edit.Solid(cell)) continue;
      if (cell.loose != 0 || RoofFalls(edit, tuning, c, cell)) falling.push_back(c);
    }
    if (falling.empty()) return result;
    ++result.passes;
    for (const Cell& c : falling) {
      if (static_cast<std::uint32_t>(result.fallen) >= tuning.max_fallen_cells) {
        result.done = false;
        return result;
      }
      std::int64_t landing = c.y;
      for (std::int64_t i = 1; i <= tuning.max_fall_cells; ++i) {
        const std::int64_t y = std::int64_t{c.y} - i;
        if (y < std::numeric_limits<std::int32_t>::min()) break;
        if (edit.Look(c.x, static_cast<std::int32_t>(y), c.z).count != 0) break;
        landing = y;
      }
      if (landing == c.y) continue;
      GroundCell rubble = edit.Look(c.x, c.y, c.z);
      rubble.natural = 0;
      rubble.loose = 1;
      edit.Write(c.x, static_cast<std::int32_t>(landing), c.z, rubble);
      edit.Write(c.x, c.y, c.z, EmptyCell());
      ++result.fallen;
    }
  }
}

CollapseResult RunCollapse(RigidStore& store, const Source* source, const MatterTable& matters,
                           const RigidTuning& tuning, const CollapseBox& box) {
  GroundEdit edit(store, source, matters, tuning.ambient_c);
  CollapseResult result = Collapse(edit, tuning, box);
  result.touched = SortedBricks(std::move(edit.touched));
  Compact(store);
  return result;
}

}  // namespace kemlin::matter::rigid
