// Whole-world questions and bulk operations that callers use instead of one call per entity.

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/internal/world_impl.h"

#include <mutex>

namespace kecs {

std::uint32_t world::entity_index_limit() const {
  world_impl* w = impl();
  std::lock_guard<std::mutex> lock(w->id_mutex);
  return w->next_index;
}

}  // namespace kecs
