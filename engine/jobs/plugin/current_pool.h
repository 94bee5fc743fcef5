#pragma once

// The frame pool the ECS library's tasks are handed to. Handing a task over and clearing
// the pool exclude each other: once Clear returns, nobody is still submitting to the
// cleared pool, so the world that owns it may destroy it.

#include <shared_mutex>

#include "engine/jobs/internal/scheduler.h"

namespace kemlin::jobs {

class CurrentPool {
 public:
  void Set(Scheduler* pool) {
    std::unique_lock lock(mutex_);
    pool_ = pool;
  }

  // Only when `pool` is still current (a later world may have replaced it). Waits for
  // hand-overs in progress.
  void Clear(Scheduler* pool) {
    std::unique_lock lock(mutex_);
    if (pool_ == pool) pool_ = nullptr;
  }

  // Calls `hand_over(pool)` with the current pool kept alive and returns true; false,
  // without calling it, when no pool is current. `hand_over` must not wait for anything
  // a teardown of the pool's world does.
  template <typename HandOver>
  bool WithPool(HandOver&& hand_over) {
    std::shared_lock lock(mutex_);
    if (pool_ == nullptr) return false;
    hand_over(*pool_);
    return true;
  }

 private:
  std::shared_mutex mutex_;
  Scheduler* pool_ = nullptr;
};

}  // namespace kemlin::jobs
