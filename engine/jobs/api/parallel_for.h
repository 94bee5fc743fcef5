#pragma once

// Adaptive parallel loops: the caller runs the items and recruits pool workers only when
// the measured cost of the remaining items pays for waking them.

#include <cstdint>
#include <type_traits>

namespace kemlin::jobs {

class Scheduler;

// Non-owning reference to a loop body. An index usually stands for a chunk of items.
struct ParallelBody {
  void* context = nullptr;
  void (*function)(void* context, std::uint64_t index) = nullptr;
};

// Runs the body once for every index in [0, count), possibly at once on several threads;
// returns when all have run. A null scheduler runs everything on the caller.
void ParallelFor(Scheduler* scheduler, std::uint64_t count, const ParallelBody& body);

template <typename F>
  requires std::is_invocable_v<F&, std::uint64_t>
void ParallelFor(Scheduler* scheduler, std::uint64_t count, F&& body) {
  using Body = std::remove_reference_t<F>;
  // One function per body type: the cost table learns each loop's cost separately.
  ParallelBody reference{const_cast<void*>(static_cast<const void*>(&body)),
                         [](void* context, std::uint64_t index) {
                           (*static_cast<Body*>(context))(index);
                         }};
  ParallelFor(scheduler, count, reference);
}

// Introspection for tests and the bench tool.
struct ParallelForStats {
  std::uint32_t last_recruits = 0;  // recruits of the calling thread's latest loop
  bool last_used_heap_join = false;
  bool recruited_before_first_item = false;  // decided from the stored cost of the body
};
ParallelForStats LastParallelForStats();

}  // namespace kemlin::jobs
