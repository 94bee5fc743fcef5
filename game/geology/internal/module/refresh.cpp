#include <string>
#include <utility>

#include "engine/log/api/log.h"
#include "game/geology/api/geology_module.h"
#include "game/geology/internal/compile.h"

namespace kemlin::geology {

void Refresh(GeologyTable& table) {
  // The accessor verifies the built-in data once and answers the last published root.
  const config::Geology* root = GeologyRoot();
  if (root == table.compiled_root) return;
  table.compiled_root = root;
  std::string fault = CompileGeology(root, table);
  if (!fault.empty()) {
    KEMLIN_LOG_WARNING("geology.json refused, keeping the last good rules: {}", fault);
  } else {
    ++table.generation;
    if (!table.last_error.empty()) KEMLIN_LOG_INFO("geology.json: compiles again");
  }
  table.last_error = std::move(fault);
}

}  // namespace kemlin::geology
