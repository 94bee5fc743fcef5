#pragma once

// A pool of `workers` fiber workers on the default stack size, for the jobs tests and
// benchmarks.

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/jobs/internal/scheduler.h"

namespace kemlin::jobs {

inline std::unique_ptr<Scheduler> MakePool(std::int32_t workers) {
  FiberScheduler::Desc desc;
  desc.workers = workers;
  return std::make_unique<Scheduler>(std::move(desc));
}

}  // namespace kemlin::jobs
