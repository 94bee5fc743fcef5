#pragma once

// The compiled rules packed as the kernels read them: the constants, then the strata and
// veins in fixed arrays of the compiler's limits (on the caller's stack, never the heap).

#include "game/geology/api/geology_kernels.h"
#include "game/geology/api/geology_table.h"

namespace kemlin::geology {

struct PackedRules {
  GeoConstants constants;
  GeoStratum strata[kMaxStrata];
  GeoVein veins[kMaxVeins];
};

// The header of `rules` with `seeds`: counts, structure, water and soil values, row
// references widened to 32 bits, the reserved word 0.
GeoRules PackHeader(const GeologyTable& rules, const GeologySeeds& seeds);
// A compiled vein with its 16-bit ore row widened.
GeoVein PackVein(const VeinRecord& vein);
// Everything above; more than 32 strata or veins aborts (the compiler refuses them).
void PackRules(const GeologyTable& rules, const GeologySeeds& seeds, PackedRules& packed);

}  // namespace kemlin::geology
