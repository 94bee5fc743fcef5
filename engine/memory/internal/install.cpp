// Installing the counting hooks on the ECS library's operating-system interface.

#include <mutex>

#include "engine/memory/api/memory.h"
#include "engine/memory/internal/tag_table.h"
#include "libs/kecs/api/os.h"

namespace kemlin::memory {

void InstallFlecsMemoryHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The library's interface always starts with its defaults, so whatever is there now
    // (defaults or a program's own allocator) is what the hooks forward to.
    kecs::os::api_t& api = kecs::os::api();
    internal::AllocationFunctions functions{api.malloc_, api.calloc_, api.realloc_, api.free_};
    internal::WrapAllocationFunctions(functions);
    api.malloc_ = functions.allocate;
    api.calloc_ = functions.zero_allocate;
    api.realloc_ = functions.reallocate;
    api.free_ = functions.free;
    internal::SetTracking(true);
  });
}

EcsAllocationCounters GetEcsAllocationCounters() {
  // The library counts every call of its allocation functions itself.
  const kecs::os::counters_t counters = kecs::os::counters();
  return EcsAllocationCounters{static_cast<std::uint64_t>(counters.malloc_count),
                               static_cast<std::uint64_t>(counters.calloc_count),
                               static_cast<std::uint64_t>(counters.realloc_count)};
}

}  // namespace kemlin::memory
