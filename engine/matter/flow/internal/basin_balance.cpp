#include "engine/matter/flow/api/basin_balance.h"

#include <algorithm>
#include <limits>

namespace kemlin::matter::flow {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

struct Tree {
  std::vector<std::int32_t> first;
  std::vector<std::int32_t> second;
  std::vector<std::int64_t> children_capacity;
  std::vector<std::int64_t> room;
  std::vector<std::uint8_t> submerged;
};

void Submerged(const BasinSeed& seed, const std::vector<std::int64_t>& volumes, Tree& tree) {
  const std::size_t n = seed.basins.size();
  tree.submerged.assign(n, 0);
  for (std::size_t b = n; b-- > 0;) {
    const std::int32_t p = seed.basins[b].parent;
    if (p < 0) continue;
    const auto parent = static_cast<std::size_t>(p);
    tree.submerged[b] = volumes[parent] >= 1 || tree.submerged[parent] != 0 ? 1 : 0;
  }
}

std::int64_t FloorDivide(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<std::int64_t>(q);
}

// The stage value (level or wet area) at `x` ml, interpolated in the basin's stage run.
template <typename Field>
std::int64_t StageValue(const BasinSeed& seed, const BasinSeed::Basin& basin, std::int64_t x, Field field) {
  const auto first = static_cast<std::size_t>(basin.first_stage);
  const auto last = first + static_cast<std::size_t>(basin.stage_count) - 1;
  const std::vector<BasinSeed::Stage>& s = seed.stages;
  if (x <= s[first].volume_ml) return field(s[first]);
  if (x >= s[last].volume_ml) return field(s[last]);
  std::size_t k = first + 1;
  while (k < last && s[k].volume_ml <= x) ++k;
  const std::int64_t v0 = field(s[k - 1]);
  const std::int64_t v1 = field(s[k]);
  const __int128 span = static_cast<__int128>(s[k].volume_ml) - s[k - 1].volume_ml;
  if (span <= 0) return v1;
  return v0 + FloorDivide((static_cast<__int128>(v1) - v0) * (static_cast<__int128>(x) - s[k - 1].volume_ml), span);
}

std::int64_t Level(const BasinSeed::Stage& s) { return s.level_cm; }
std::int64_t Area(const BasinSeed::Stage& s) { return s.wet_area_m2; }

std::int64_t MultiplyOr(std::int64_t a, std::int64_t b, std::int64_t on_overflow) {
  std::int64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? on_overflow : product;
}

}  // namespace

std::optional<std::vector<std::int32_t>> Balance(const BasinSeed& seed, std::vector<std::int64_t>& volumes,
                                                 std::span<const std::int64_t> rain_ml, std::int32_t infiltration_um,
                                                 std::int32_t evaporation_um) {
  const std::size_t n = seed.basins.size();
  if (volumes.size() != n || rain_ml.size() != n || infiltration_um < 0 || evaporation_um < 0) return std::nullopt;
  std::int64_t rain_sum = 0;
  for (const std::int64_t r : rain_ml) {
    if (r < 0 || r >= (std::int64_t{1} << 62) - rain_sum) return std::nullopt;
    rain_sum += r;
  }
  if (CheckBasinSeed(seed)) return std::nullopt;

  Tree tree;
  tree.first.assign(n, -1);
  tree.second.assign(n, -1);
  tree.children_capacity.assign(n, 0);
  for (std::size_t b = 0; b < n; ++b) {
    const std::int32_t p = seed.basins[b].parent;
    if (p < 0) continue;
    const auto parent = static_cast<std::size_t>(p);
    (tree.first[parent] < 0 ? tree.first[parent] : tree.second[parent]) = static_cast<std::int32_t>(b);
    tree.children_capacity[parent] += seed.basins[b].capacity_ml;
  }
  tree.room.resize(n);
  for (std::size_t b = 0; b < n; ++b) tree.room[b] = seed.basins[b].capacity_ml - tree.children_capacity[b];
  const auto full = [&](std::int32_t b) {
    return volumes[static_cast<std::size_t>(b)] >= tree.room[static_cast<std::size_t>(b)];
  };
  Submerged(seed, volumes, tree);

  // Losses from the top lake surfaces.
  for (std::size_t b = 0; b < n; ++b) {
    const std::int64_t v = volumes[b];
    if (v <= 0 || tree.submerged[b] != 0) continue;
    const std::int64_t area =
        std::max<std::int64_t>(1, StageValue(seed, seed.basins[b], tree.children_capacity[b] + v, Area));
    const std::int64_t infiltration = infiltration_um <= 0 ? 0 : std::min(MultiplyOr(area, infiltration_um, v), v);
    std::int64_t evaporation = evaporation_um <= 0 ? 0 : MultiplyOr(area, evaporation_um, kInt64Max);
    evaporation = std::min(evaporation, v - infiltration);
    volumes[b] = v - infiltration - evaporation;
  }

  // Rain routing. A sound tree never revisits a basin more often than it has basins;
  // the bound only keeps a looping downstream chain from hanging the step.
  const std::uint64_t max_hops = (static_cast<std::uint64_t>(n) + 1) * (static_cast<std::uint64_t>(n) + 1) * 2;
  for (std::size_t k = 0; k < n; ++k) {
    std::int64_t rain = rain_ml[k];
    auto b = static_cast<std::int32_t>(k);
    for (std::uint64_t hop = 0; rain > 0 && hop < max_hops; ++hop) {
      while (tree.first[static_cast<std::size_t>(b)] >= 0) {
        const std::int32_t first = tree.first[static_cast<std::size_t>(b)];
        const std::int32_t second = tree.second[static_cast<std::size_t>(b)];
        if (!full(first)) {
          b = first;
        } else if (second >= 0 && !full(second)) {
          b = second;
        } else {
          break;
        }
      }
      const auto at = static_cast<std::size_t>(b);
      const std::int64_t add = std::clamp<std::int64_t>(tree.room[at] - volumes[at], 0, rain);
      volumes[at] += add;
      rain -= add;
      if (rain == 0) break;
      const BasinSeed::Basin& basin = seed.basins[at];
      if (basin.parent >= 0) {
        const auto parent = static_cast<std::size_t>(basin.parent);
        const std::int32_t other = tree.first[parent] == b ? tree.second[parent] : tree.first[parent];
        if (other < 0 || full(other)) {
          b = basin.parent;
          continue;
        }
      }
      const std::int32_t next = basin.parent >= 0 ? basin.outlet : basin.downstream;
      if (next < 0) break;
      b = next;
    }
  }

  // Levels.
  Submerged(seed, volumes, tree);
  std::vector<std::int32_t> levels(n, kNoLake);
  for (std::size_t b = n; b-- > 0;) {
    const std::int32_t first = tree.first[b];
    const std::int32_t second = tree.second[b];
    if (tree.submerged[b] != 0) {
      levels[b] = levels[static_cast<std::size_t>(seed.basins[b].parent)];
    } else if (first < 0 || (full(first) && (second < 0 || full(second)))) {
      levels[b] = static_cast<std::int32_t>(
          StageValue(seed, seed.basins[b], tree.children_capacity[b] + volumes[b], Level));
    }
  }
  return levels;
}

}  // namespace kemlin::matter::flow
