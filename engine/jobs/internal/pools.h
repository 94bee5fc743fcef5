#pragma once

#include "engine/jobs/internal/scheduler.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kemlin::jobs {

// Both pools of a world. Destruction tells queued background jobs to skip their work
// before either pool is stopped.
class Pools {
 public:
  explicit Pools(std::int32_t threads);
  ~Pools();
  Pools(const Pools&) = delete;
  Pools& operator=(const Pools&) = delete;

  std::atomic<bool> stopping{false};
  std::int32_t frame_workers = 0;
  std::unique_ptr<Scheduler> frame;
  std::int32_t background_workers = 0;
  std::unique_ptr<Scheduler> background;
};

// The thread count the pools are built for: the setting when positive, else the machine's.
std::int32_t ResolveThreads(std::int32_t setting);

}  // namespace kemlin::jobs
