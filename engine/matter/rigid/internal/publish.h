#pragma once

// The pieces of the "RigidDig" step: carried-over collapses, one request's dig with its
// bookkeeping in the store, and the Dug records that publish its yield.

#include <vector>

#include "engine/matter/rigid/api/rigid_components.h"
#include "engine/matter/rigid/api/rigid_dig.h"
#include "engine/matter/rigid/internal/limits.h"

namespace kemlin::matter::rigid {

// The yield cut into groups of eight parts; only the first carries `cells`. None when the
// dig removed nothing.
std::vector<Dug> DugRecords(const DigRequest& request, const DigResult& result);
// The box a dig's unfinished collapse goes on in: the request's cell, max_roof_cells +
// collapse_reach_cells around it.
CollapseBox PendingBoxAround(const DigRequest& request, const RigidTuning& tuning);
// Reruns every pending box once; true when a run moved a cell.
bool RunPending(RigidStore& store, const Source* source, const MatterTable& matters, const RigidTuning& tuning);
// Digs one request into `result`, merges its bricks into `changed` and carries an
// unfinished collapse over; true when it touched a brick.
bool DigOne(RigidStore& store, const Source* source, const MatterTable& matters, const RigidTuning& tuning,
            const DigRequest& request, DigResult& result);

}  // namespace kemlin::matter::rigid
