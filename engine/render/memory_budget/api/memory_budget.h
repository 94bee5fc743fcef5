#pragma once

// The GPU memory budget monitor: asks the device four times a second, on a thread of its
// own, how much local memory the game uses and what its budget is; logs the first reading,
// a warning near the budget and a note when use falls back, and a summary with the peak
// when it stops. Each frame with a new reading copies it into GpuMemoryBudget.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kecs {
class world;
}

namespace kemlin::render {

struct MemoryBudgetSample {
  std::uint64_t used_bytes = 0;
  std::uint64_t budget_bytes = 0;
};

// Singleton of the render world (Local); all zero until the first reading.
struct GpuMemoryBudget {
  std::uint64_t readings = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t budget_bytes = 0;
  std::uint64_t peak_bytes = 0;
};
static_assert(sizeof(GpuMemoryBudget) == 32);

class MemoryBudgetMonitor {
 public:
  virtual ~MemoryBudgetMonitor() = default;
  // The current values, consistent; from any thread.
  virtual GpuMemoryBudget Latest() const = 0;
};

using MemoryBudgetQuery = std::function<std::optional<MemoryBudgetSample>()>;

// Starts the monitor's thread, which queries at once and then every `period_ms`; a first
// query without a value ends the asking. Destroying the monitor stops it promptly.
std::shared_ptr<MemoryBudgetMonitor> StartMemoryBudgetMonitor(MemoryBudgetQuery query, std::uint64_t period_ms,
                                                              bool log);

}  // namespace kemlin::render

namespace kemlin::render::memory_budget {

struct MemoryBudgetModule {
  explicit MemoryBudgetModule(kecs::world& world);
};

}  // namespace kemlin::render::memory_budget
