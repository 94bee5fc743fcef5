#pragma once

// The frame's plan step over the GPU window: pipeline, window, palette, restaging, the
// batch and the pass's declaration. Runs in the game world's Cull phase; it writes the
// render world's SurfaceGpu without a lock, so it must not overlap the record step.

#include <cstdint>
#include <vector>

#include "engine/matter/api/matter_table.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::surface {

// One colour word per matter, in the table's order, from each matter's liquid albedo.
void BuildCoatPalette(const matter::MatterTable* table, std::vector<std::uint32_t>& out);

// One run of "SurfaceUploadPlan". `game` is the world the system runs in (a stage while the
// world is staged: the published window is deferred then); `pass` the render world's
// "SurfaceUpload" entity.
void PlanSurfaceFrame(const kecs::world& game, kecs::entity_t pass);

}  // namespace kemlin::surface
