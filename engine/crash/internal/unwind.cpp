#include "engine/crash/internal/unwind.h"

namespace kemlin::crash::internal {

bool StartContextWalk(ContextWalk& walk, void* context) {
  walk.first = true;
  walk.done = false;
  return unw_init_local2(&walk.cursor, static_cast<unw_context_t*>(context),
                         UNW_INIT_SIGNAL_FRAME) == 0;
}

bool NextContextFrame(void* opaque, std::uint64_t* address) {
  auto* walk = static_cast<ContextWalk*>(opaque);
  if (walk->done) return false;
  if (!walk->first && unw_step(&walk->cursor) <= 0) {
    walk->done = true;
    return false;
  }
  walk->first = false;
  unw_word_t ip = 0;
  if (unw_get_reg(&walk->cursor, UNW_REG_IP, &ip) != 0 || ip == 0) {
    walk->done = true;
    return false;
  }
  *address = ip;
  return true;
}

}  // namespace kemlin::crash::internal
