#pragma once

// The pieces of the body step, callable one by one.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/body/api/body_step.h"

namespace kemlin::matter::body {

// `v` times 1000 rounded to the nearest (halves to even): metres to the ledger's
// millimetres, kg m/s to its g m/s. Nothing when a coordinate is not finite or the result
// does not fit in signed 64 bits.
std::optional<std::array<std::int64_t, 3>> ToThousandths(const Vec3& v);

// The pieces of a tick, in their order.
// Transfers sealed to the "body" channel go into the body asking at their point, or wait.
void TakeArrivals(BodyWorld& world, const ExchangeLedger& ledger, const MatterTable& table);
// Applies and empties the command list.
void ApplyBodyCommands(BodyWorld& world, BodyCommands& commands, const BodyTuning& tuning);
// The solver's draws as ledger requests; a posted one marks its body pending.
void PostDraws(BodyWorld& world, ExchangeLedger& ledger, const BodyTuning& tuning, std::span<const DrawRequest> draws);
// One hand-back as ledger transfers in whole units; what is left waits in the world.
void PostHandBack(BodyWorld& world, ExchangeLedger& ledger, const BodyTuning& tuning, const HandBack& back);

}  // namespace kemlin::matter::body
