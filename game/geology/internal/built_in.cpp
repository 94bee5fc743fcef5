#include <cstdlib>

#include "engine/datareload/api/data_binding.h"
#include "game/geology/api/geology_table.h"
#include "game/geology/internal/compile.h"
#include "game/geology/internal/geology_embedded.h"

namespace kemlin::geology {

const GeologyTable& BuiltInRules() {
  static const GeologyTable rules = [] {
    // Straight from the built-in bytes: reloads of geology.json never reach these rules.
    const config::Geology* root = datareload::VerifiedRoot<config::Geology>(geology_data_default());
    GeologyTable table;
    if (!CompileGeology(root, table).empty()) std::abort();
    table.generation = 1;
    table.compiled_root = root;
    return table;
  }();
  return rules;
}

}  // namespace kemlin::geology
