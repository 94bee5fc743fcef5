#pragma once

// The values a module starts jobs on, and the world singletons that publish the pools.

#include <atomic>
#include <cstdint>
#include <functional>

namespace kemlin::jobs {

class Scheduler;

// Where a job runs: a pool (null runs it inline on the caller) and a flag that, when it
// reads true as the job begins, makes the job skip its work while still counting as done.
struct Lane {
  Scheduler* scheduler = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

// Set by the host before the jobs module is imported.
struct PoolSettings {
  std::int32_t threads = 0;  // main included; 0 or less means one per core
  const std::atomic<bool>* cancel = nullptr;
  bool lockstep = false;
};

// The frame pool.
struct Jobs {
  Scheduler* scheduler = nullptr;
};

// The background pool and the flag that tells its jobs to skip their work. Same layout as Lane.
struct Background {
  Scheduler* scheduler = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

struct FlecsTaskThreads {
  std::int32_t count = 0;
};

// Present when asynchronous results must land on the same tick in every run.
struct Lockstep {};

// The lane a module starts asynchronous work on: the background pool when it exists, else
// the frame pool, keeping the background's cancel flag either way.
inline Lane ModuleLane(const Jobs* jobs, const Background* background) {
  Lane lane;
  if (background) lane.cancel = background->cancel;
  if (background && background->scheduler) {
    lane.scheduler = background->scheduler;
  } else if (jobs) {
    lane.scheduler = jobs->scheduler;
  }
  return lane;
}

// Queues one job on the pool; it runs exactly once on a worker's fiber, or on the caller
// when every worker has exited.
void Submit(Scheduler& scheduler, std::function<void()> job);

// Number of workers of a pool (at least 1); 0 for a null pool.
std::int32_t WorkerCount(const Scheduler* scheduler);

// True when the calling thread is running a job fiber of some pool.
bool OnJobFiber();

// Worker counts for a thread count (the main thread included).
struct WorkerCounts {
  std::int32_t frame = 1;
  std::int32_t background = 1;
};
WorkerCounts CountWorkers(std::int32_t threads);

// Active processors of the machine, at least 1.
std::int32_t ActiveProcessorCount();

}  // namespace kemlin::jobs
