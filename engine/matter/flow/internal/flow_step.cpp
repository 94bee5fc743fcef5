#include "engine/matter/flow/api/flow_step.h"

#include <algorithm>

namespace kemlin::matter::flow {

std::vector<tiles::TileCoord> MissingGround(const tiles::TileField& field) {
  std::vector<tiles::TileCoord> missing;
  const tiles::TileSlot& level = field.slot(0);
  for (std::size_t t = 0; t < level.tiles.size(); ++t) {
    if (level.data[(t * kLiquidChannels + kGroundChannel) * tiles::kTileCells] == kMissingGround) {
      missing.push_back(level.tiles[t]);
    }
  }
  return missing;
}

FlowStepResult RunFlowStep(swe::Solver& solver, jobs::Scheduler* scheduler, tiles::TileField& field,
                           const swe::Params& params, std::int32_t sleep_after_steps, CalmSteps& calm_steps) {
  FlowStepResult result;
  if (field.slot(0).tiles.empty()) return result;
  const std::int32_t sleep_after = sleep_after_steps < 2 ? 1 : sleep_after_steps;
  swe::StepResult step = swe::Step(solver, scheduler, field, params);
  const std::vector<tiles::TileCoord> missing = MissingGround(field);

  CalmSteps counts;
  for (const tiles::TileCoord& tile : step.calm) {
    const auto it = calm_steps.find(tile);
    std::int32_t count = 1;
    if (it != calm_steps.end()) count = it->second == INT32_MAX ? INT32_MAX : it->second + 1;
    if (count >= sleep_after && !std::binary_search(missing.begin(), missing.end(), tile)) {
      result.slept.push_back(tile);
    } else {
      counts.emplace(tile, count);
    }
  }
  calm_steps = std::move(counts);

  for (const tiles::TileCoord& tile : result.slept) {
    const std::optional<std::size_t> index = field.LiveIndex(0, tile);
    if (!index) continue;
    for (const std::int32_t channel : {kFaceXChannel, kFaceZChannel}) {
      const std::span<std::int32_t> values = field.LiveValues(0, *index, channel);
      std::fill(values.begin(), values.end(), 0);
    }
  }
  field.RemoveTiles(0, result.slept);
  field.AddTiles(0, step.wake);
  result.woken = std::move(step.wake);
  return result;
}

}  // namespace kemlin::matter::flow
