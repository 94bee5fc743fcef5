#pragma once

// The body step over plain records: the matter that arrived for bodies through the ledger,
// the tick's commands, one solver step, and the solver's draws and hand-backs posted to the
// ledger in whole units. "BodyStep" runs it once per tick on the world's singletons.

#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/body/api/body_module.h"
#include "engine/matter/body/api/body_world.h"

namespace kemlin::matter::body {

// Density, viscosity, scaled surface tension and yield stress of the liquid mix of `mix`'s
// matters by volume; all 0 when no slot names a matter of the table with a density and a
// mass above 0.
MatterProps MixProps(const MatterTable& table, const MatterMix& mix, double tension_scale);

// One tick: arrivals, commands, solver, draws, hand-backs, view. `surface` null: the floor
// of the tuning. `view` may be null.
void RunBodyStep(BodyWorld& world, BodyCommands& commands, ExchangeLedger& ledger, const MatterTable& table,
                 const Surface* surface, const BodyTuning& tuning, BodyView* view);

}  // namespace kemlin::matter::body
