#pragma once

// One flow step of the liquid tiles with its bookkeeping: calm tiles (with known ground)
// sleep after enough calm steps in a row, their face volumes zeroed and the tile parked in
// the field; absent tiles that moving liquid reached are added.

#include <cstdint>
#include <map>
#include <vector>

#include "engine/matter/flow/api/swe.h"

namespace kemlin::matter::flow {

using CalmSteps = std::map<tiles::TileCoord, std::int32_t>;

struct FlowStepResult {
  std::vector<tiles::TileCoord> slept;
  std::vector<tiles::TileCoord> woken;
};

// Nothing runs when level 0 is empty. `sleep_after_steps` below 2 reads as 1.
FlowStepResult RunFlowStep(swe::Solver& solver, jobs::Scheduler* scheduler, tiles::TileField& field,
                           const swe::Params& params, std::int32_t sleep_after_steps, CalmSteps& calm_steps);

// Level-0 tiles whose ground has not arrived (cell (0, 0) of the ground channel), in order.
std::vector<tiles::TileCoord> MissingGround(const tiles::TileField& field);

}  // namespace kemlin::matter::flow
