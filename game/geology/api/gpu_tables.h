#pragma once

// The built-in geology rules packed for the GPU passes that sample geology: the `GeoRules`
// header and the stratum, vein and row arrays (strides 20, 40 and 20 bytes). The header's
// seeds are 0: each user writes the world's `GeologySeeds` into its own copy. An empty vein
// or row array holds one all-zero record (its count in the header stays 0), so that every
// buffer can be bound.

#include <vector>

#include "game/geology/api/geology_kernels.h"

namespace kemlin::geology {

struct GeoGpuTables {
  GeoRules header;
  std::vector<GeoStratum> strata;
  std::vector<GeoVein> veins;
  std::vector<shader::GeoRow> rows;
};

// Built once per process from BuiltInRules() on first use (from any thread); read-only
// afterwards.
const GeoGpuTables& GpuTables();

// The same packing of any compiled rules.
GeoGpuTables PackGpuTables(const GeologyTable& rules);

}  // namespace kemlin::geology
