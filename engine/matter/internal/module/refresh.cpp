#include <string>

#include "engine/log/api/log.h"
#include "engine/matter/api/matter_module.h"
#include "engine/matter/internal/compile.h"
#include "engine/matter/internal/matter_data_file.h"

namespace kemlin::matter {

void Refresh(MatterTable& table) {
  // The accessor verifies the built-in data once and answers the last published root.
  const config::Matters* root = MattersData();
  if (root == table.last_buffer) return;
  table.last_buffer = root;
  std::string fault = CompileMatters(root, table);
  if (!fault.empty()) {
    KEMLIN_LOG_WARNING("matter.json refused, keeping the last good table: {}", fault);
  } else {
    ++table.generation;
    if (!table.last_error.empty()) KEMLIN_LOG_INFO("matter.json: compiles again");
  }
  table.last_error = std::move(fault);
}

}  // namespace kemlin::matter
