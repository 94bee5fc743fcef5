#include "engine/jobs/internal/pools.h"

#include "engine/jobs/api/thread_role.h"
#include "engine/jobs/api/wait.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace kemlin::jobs {

namespace {

constexpr std::uint64_t kFiberStackBytes = 0x100000;
constexpr std::int32_t kStatisticsSlots = 256;

std::atomic<std::int32_t> g_next_statistics_slot{0};
thread_local std::int32_t t_statistics_slot = -1;
thread_local std::int32_t t_statistics_depth = 0;

void FrameThreadStart(std::int32_t) {
  MarkFrameWorkerThread();
  SetThreadLockCounter(&FrameLockCount());
  if (t_statistics_slot < 0) {
    const std::int32_t slot = g_next_statistics_slot.fetch_add(1, std::memory_order_relaxed);
    if (slot < kStatisticsSlots) t_statistics_slot = slot;
  }
  ApplyThreadQos(ThreadRole::FrameWorker);
}

void BackgroundThreadStart(std::int32_t) {
  // Raised for the thread's whole life: scoped measurements never count background work.
  ++t_statistics_depth;
  ApplyThreadQos(ThreadRole::BackgroundWorker);
}

}  // namespace

FiberScheduler::Desc DescFor(const PoolDesc& desc) {
  FiberScheduler::Desc out;
  out.workers = static_cast<std::int32_t>(std::max<std::uint32_t>(desc.workers, 1));
  out.fiber_stack_bytes = kFiberStackBytes;
  if (desc.background) {
    out.on_thread_start = &BackgroundThreadStart;
  } else {
    out.on_thread_start = &FrameThreadStart;
  }
  return out;
}

WorkerCounts CountWorkers(std::int32_t threads) {
  WorkerCounts counts;
  counts.frame = threads < 4 ? 1 : threads - 2;
  counts.background = threads >= 3 ? threads - 1 : 1;
  return counts;
}

std::int32_t ActiveProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::int32_t>(online) : 1;
}

std::int32_t ResolveThreads(std::int32_t setting) {
  return setting > 0 ? setting : ActiveProcessorCount();
}

Pools::Pools(std::int32_t threads) {
  const WorkerCounts counts = CountWorkers(threads);
  frame_workers = counts.frame;
  frame = std::make_unique<Scheduler>(
      DescFor({static_cast<std::uint32_t>(counts.frame), false}));
  background_workers = counts.background;
  background = std::make_unique<Scheduler>(
      DescFor({static_cast<std::uint32_t>(counts.background), true}));
}

Pools::~Pools() {
  stopping.store(true, std::memory_order_release);
  background.reset();
  frame.reset();
}

}  // namespace kemlin::jobs
