#include <string>

#include "engine/log/api/log.h"
#include "engine/matter/flow/kinds/api/liquid_kinds.h"
#include "engine/matter/flow/kinds/internal/compile.h"
#include "engine/matter/flow/kinds/internal/liquids_data_file.h"

namespace kemlin::matter::flow {

void Refresh(LiquidKindTable& table) {
  // The accessor verifies the built-in data once and answers the last published root.
  const config::LiquidTable* root = LiquidsData();
  if (root == table.compiled_from) return;
  table.compiled_from = root;
  std::string fault = CompileLiquids(root, table);
  if (!fault.empty()) {
    KEMLIN_LOG_WARNING("liquids.json refused, keeping the last good table: {}", fault);
  } else {
    ++table.generation;
    if (!table.last_error.empty()) KEMLIN_LOG_INFO("liquids.json: compiles again");
  }
  table.last_error = std::move(fault);
}

}  // namespace kemlin::matter::flow
