// Installing the hooks on the ECS library's allocator interface.

#include <mutex>

#include "engine/memory/api/memory.h"
#include "engine/memory/internal/tag_table.h"

namespace kemlin::memory {

void InstallFlecsMemoryHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Routing onto the ECS library's operating-system interface joins here once that
    // library exposes it; until then the table counts nothing and tracking stays off.
  });
}

}  // namespace kemlin::memory
