#include <dlfcn.h>

#include "engine/render/pass/api/unload_hooks.h"

namespace kemlin::hotreload {

const void* CodeModuleOf(const void* address) {
  if (address == nullptr) return nullptr;
  Dl_info info{};
  if (::dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

}  // namespace kemlin::hotreload
