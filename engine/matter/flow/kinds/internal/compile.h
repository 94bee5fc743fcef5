#pragma once

#include <string>

#include "engine/matter/flow/kinds/api/liquid_kinds.h"
#include "engine/matter/flow/kinds/internal/liquids_generated.h"

namespace kemlin::matter::flow {

// Compiles a verified root into `table` (rows and content hash together), or returns the
// first fault and leaves the table untouched.
std::string CompileLiquids(const config::LiquidTable* root, LiquidKindTable& table);

}  // namespace kemlin::matter::flow
