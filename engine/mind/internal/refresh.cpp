#include "engine/log/api/log.h"
#include "engine/mind/internal/minds_data_file.h"
#include "engine/mind/internal/scratch.h"
#include "engine/text/api/fnv1a.h"

namespace kemlin::mind::internal {

void Refresh(Scratch& scratch, DriveKeys& keys) {
  const config::MindTable* current = CurrentMinds();
  if (current == scratch.source_root) return;
  // Before compiling: a refused buffer is compiled (and logged) once.
  scratch.source_root = current;
  CompiledMinds compiled = CompileMinds(*current);
  if (!compiled.error.empty()) {
    KEMLIN_LOG_WARNING("minds.json refused, keeping the last good rows: {}", compiled.error);
    return;
  }
  scratch.rows = std::move(compiled.rows);
  keys = DriveKeys{{}, static_cast<std::uint8_t>(scratch.rows.drives.size()), keys.version + 1};
  for (std::size_t i = 0; i < scratch.rows.drives.size(); ++i) keys.keys[i] = text::Fnv1a64(scratch.rows.drives[i].name);
}

}  // namespace kemlin::mind::internal
