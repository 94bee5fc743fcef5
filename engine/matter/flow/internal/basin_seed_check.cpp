#include <string>
#include <vector>

#include "engine/matter/flow/api/basin_seed.h"

namespace kemlin::matter::flow {
namespace {

std::string Broken(std::int64_t basin, const std::string& reason) { return "basin " + std::to_string(basin) + ": " + reason; }

}  // namespace

std::optional<std::string> CheckBasinSeed(const BasinSeed& seed) {
  if (seed.basins.size() > 2147483647u) return std::string("too many basins");
  const auto n = static_cast<std::int64_t>(seed.basins.size());
  const auto stage_total = static_cast<std::int64_t>(seed.stages.size());
  std::vector<std::int32_t> first(seed.basins.size(), -1);
  std::vector<std::int32_t> second(seed.basins.size(), -1);
  std::vector<__int128> children_capacity(seed.basins.size(), 0);

  for (std::int64_t j = 0; j < n; ++j) {
    const BasinSeed::Basin& b = seed.basins[static_cast<std::size_t>(j)];
    if (b.parent == -1) continue;
    if (!(j < b.parent && b.parent < n)) return Broken(j, "parent " + std::to_string(b.parent) + " is not after it");
    const auto p = static_cast<std::size_t>(b.parent);
    if (first[p] == -1) {
      first[p] = static_cast<std::int32_t>(j);
    } else if (second[p] == -1) {
      second[p] = static_cast<std::int32_t>(j);
    } else {
      return Broken(b.parent, "more than two children");
    }
    children_capacity[p] += b.capacity_ml;
  }

  for (std::int64_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const BasinSeed::Basin& b = seed.basins[at];
    if (first[at] != -1 && second[at] == -1) return Broken(i, "one child");
    for (const std::int32_t child : {first[at], second[at]}) {
      if (child != -1 && seed.basins[static_cast<std::size_t>(child)].spill_cm != b.floor_cm) {
        return Broken(child, "spill_cm is not its parent's floor_cm");
      }
    }
    if (b.capacity_ml < 0 || b.capacity_ml >= (std::int64_t{1} << 62)) return Broken(i, "capacity out of range");
    if (b.catchment_m2 < 0) return Broken(i, "negative catchment");
    if (b.first_stage < 0 || b.stage_count < 1 || std::int64_t{b.first_stage} + b.stage_count > stage_total) {
      return Broken(i, "stage range out of the table");
    }
    const BasinSeed::Stage* run = seed.stages.data() + b.first_stage;
    const BasinSeed::Stage& last = run[b.stage_count - 1];
    if (run[0].level_cm != b.floor_cm || last.level_cm != b.spill_cm) {
      return Broken(i, "stage table does not run from floor_cm to spill_cm");
    }
    if (last.volume_ml != b.capacity_ml) return Broken(i, "last stage volume is not capacity_ml");
    if (run[0].volume_ml != children_capacity[at]) return Broken(i, "first stage volume is not its children's capacity");
    if (run[0].wet_area_m2 < 0) return Broken(i, "negative wet area");
    for (std::int32_t k = 1; k < b.stage_count; ++k) {
      if (run[k].wet_area_m2 < 0) return Broken(i, "negative wet area");
      if (run[k].level_cm <= run[k - 1].level_cm) return Broken(i, "stage levels not rising");
      if (run[k].volume_ml < run[k - 1].volume_ml || run[k].wet_area_m2 < run[k - 1].wet_area_m2) {
        return Broken(i, "stage volume or area falls");
      }
    }
    if (b.outlet != -1) {
      if (b.parent == -1) return Broken(i, "a basin without a parent overflows off the map (outlet -1)");
      if (b.outlet < 0 || b.outlet >= n) return Broken(i, "outlet out of range");
      const auto p = static_cast<std::size_t>(b.parent);
      const std::int32_t sibling = first[p] == i ? second[p] : first[p];
      // Parents always come after their children, so the walk up ends.
      std::int32_t walk = b.outlet;
      while (walk != -1 && walk != sibling) walk = seed.basins[static_cast<std::size_t>(walk)].parent;
      if (walk != sibling) return Broken(i, "outlet is not in its sibling's subtree");
    }
    if (b.downstream != -1) {
      if (b.parent != -1) return Broken(i, "only a basin without a parent runs on downstream");
      if (b.downstream < 0 || b.downstream >= n || b.downstream == i) return Broken(i, "downstream out of range");
      if (seed.basins[static_cast<std::size_t>(b.downstream)].parent != -1) return Broken(i, "downstream is not a top basin");
    }
  }

  enum Mark : std::uint8_t { kUnvisited, kWalking, kDone };
  std::vector<std::uint8_t> marks(seed.basins.size(), kUnvisited);
  std::vector<std::int32_t> walked;
  for (std::int64_t j = 0; j < n; ++j) {
    walked.clear();
    auto at = static_cast<std::int32_t>(j);
    while (at != -1 && marks[static_cast<std::size_t>(at)] != kDone) {
      if (marks[static_cast<std::size_t>(at)] == kWalking) return Broken(at, "downstream runs in a circle");
      marks[static_cast<std::size_t>(at)] = kWalking;
      walked.push_back(at);
      at = seed.basins[static_cast<std::size_t>(at)].downstream;
    }
    for (const std::int32_t w : walked) marks[static_cast<std::size_t>(w)] = kDone;
  }
  return std::nullopt;
}

}  // namespace kemlin::matter::flow
