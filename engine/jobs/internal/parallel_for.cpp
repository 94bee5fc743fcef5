#include "engine/jobs/api/parallel_for.h"

#include "engine/jobs/api/wait.h"
#include "engine/jobs/internal/parallel_for_costs.h"
#include "engine/jobs/internal/scheduler.h"

#include <algorithm>
#include <new>

namespace kemlin::jobs {

namespace {

struct alignas(64) Join {
  std::atomic<std::int32_t> references{0};
  bool pooled = false;
  Scheduler* scheduler = nullptr;
  const ParallelBody* body = nullptr;
  std::uint64_t count = 0;
  std::uint32_t max_recruits = 0;
  std::int64_t recruit_time_ns = 0;
  bool spinners_seen = false;
  std::atomic<std::int32_t> started{0};
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::mutex mutex;
  FiberWaitList list;
};

constexpr std::uint32_t kPooledJoins = 64;
Join g_joins[kPooledJoins];
thread_local std::uint32_t t_join_slot = 0;
thread_local ParallelForStats t_stats;

struct CostEntry {
  std::atomic<std::uint64_t> key{0};
  std::atomic<std::int64_t> ns_per_item{0};
};
CostEntry g_costs[256];
std::atomic<std::int64_t> g_cost_spinning{3'000};
std::atomic<std::int64_t> g_cost_idle{20'000};

CostEntry& EntryFor(std::uint64_t key) { return g_costs[((key >> 4) ^ (key >> 12)) & 0xff]; }

Join* AcquireJoin() {
  for (std::uint32_t k = 0; k < kPooledJoins; ++k) {
    const std::uint32_t slot = (t_join_slot + k) % kPooledJoins;
    std::int32_t expected = 0;
    if (g_joins[slot].references.compare_exchange_strong(expected, 1,
                                                         std::memory_order_acq_rel)) {
      g_joins[slot].pooled = true;
      t_join_slot = slot;
      return &g_joins[slot];
    }
  }
  auto* join = new Join();
  join->references.store(1, std::memory_order_relaxed);
  return join;
}

void ReleaseJoin(Join* join) {
  const bool pooled = join->pooled;
  if (join->references.fetch_sub(1, std::memory_order_acq_rel) == 1 && !pooled) delete join;
}

void RunItem(Join& join, std::uint64_t index) {
  join.body->function(join.body->context, index);
  if (join.done.fetch_add(1, std::memory_order_acq_rel) + 1 == join.count) {
    std::lock_guard lock(join.mutex);
    join.list.NotifyAll();
  }
}

void RecruitTask(Join* join) {
  if (join->started.fetch_add(1, std::memory_order_acq_rel) == 0) {
    const std::int64_t latency = MonotonicNs() - join->recruit_time_ns;
    std::atomic<std::int64_t>& estimate = join->spinners_seen ? g_cost_spinning : g_cost_idle;
    std::int64_t cost = estimate.load(std::memory_order_relaxed);
    std::int64_t step = cost / 8;
    if (step < 2) step = 1;
    cost = cost < latency ? cost + step : cost - step;
    estimate.store(std::clamp<std::int64_t>(cost, 500, 200'000), std::memory_order_relaxed);
  }
  for (;;) {
    const std::uint64_t index = join->next.fetch_add(1, std::memory_order_acq_rel);
    if (index >= join->count) break;
    RunItem(*join, index);
  }
  ReleaseJoin(join);
}

void Recruit(Join& join, std::uint32_t recruits, std::int64_t now, bool spinning) {
  join.recruit_time_ns = now;
  join.spinners_seen = spinning;
  join.references.fetch_add(static_cast<std::int32_t>(recruits), std::memory_order_acq_rel);
  Join* raw = &join;
  for (std::uint32_t i = 0; i < recruits; ++i) join.scheduler->Submit([raw] { RecruitTask(raw); });
}

}  // namespace

ParallelForStats LastParallelForStats() { return t_stats; }

void ForgetParallelForCosts() {
  for (CostEntry& entry : g_costs) {
    entry.key.store(0, std::memory_order_relaxed);
    entry.ns_per_item.store(0, std::memory_order_relaxed);
  }
  g_cost_spinning.store(3'000, std::memory_order_relaxed);
  g_cost_idle.store(20'000, std::memory_order_relaxed);
}

void ParallelFor(Scheduler* scheduler, std::uint64_t count, const ParallelBody& body) {
  t_stats = {};
  if (scheduler == nullptr || count < 2 || scheduler->workers.empty()) {
    for (std::uint64_t i = 0; i < count; ++i) body.function(body.context, i);
    return;
  }

  Join* join = AcquireJoin();
  t_stats.last_used_heap_join = !join->pooled;
  join->scheduler = scheduler;
  join->body = &body;
  join->count = count;
  join->max_recruits = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(scheduler->workers_count), count - 1));
  join->started.store(0, std::memory_order_relaxed);
  join->next.store(0, std::memory_order_relaxed);
  join->done.store(0, std::memory_order_release);

  const auto key = reinterpret_cast<std::uint64_t>(body.function);
  CostEntry& entry = EntryFor(key);
  std::int64_t prior = -1;
  if (entry.key.load(std::memory_order_acquire) == key)
    prior = entry.ns_per_item.load(std::memory_order_relaxed);

  const std::int64_t t0 = MonotonicNs();
  std::int64_t t_last = t0;
  std::uint64_t items_run = 0;
  bool recruited = false;
  for (std::uint64_t index = join->next.fetch_add(1, std::memory_order_acq_rel); index < count;
       index = join->next.fetch_add(1, std::memory_order_acq_rel)) {
    if (!recruited && (prior >= 0 || items_run > 0)) {
      std::int64_t ns = items_run > 0 ? (t_last - t0) / static_cast<std::int64_t>(items_run) : prior;
      if (ns < 0) ns = 0;
      const bool spinning = scheduler->spinners.load(std::memory_order_acquire) > 0;
      const std::int64_t cost = std::max<std::int64_t>(
          (spinning ? g_cost_spinning : g_cost_idle).load(std::memory_order_relaxed), 1);
      // 128-bit product: a long loop of slow items must not overflow the estimate.
      const __int128 wanted = static_cast<__int128>(ns) *
                              static_cast<__int128>(count - index - 1) / cost;
      const auto recruits = static_cast<std::uint32_t>(
          std::min<__int128>(wanted, static_cast<__int128>(join->max_recruits)));
      if (recruits > 0) {
        recruited = true;
        t_stats.last_recruits = recruits;
        t_stats.recruited_before_first_item = items_run == 0;
        Recruit(*join, recruits, MonotonicNs(), spinning);
      }
    }
    RunItem(*join, index);
    if (!recruited) t_last = MonotonicNs();
    ++items_run;
  }

  const std::int64_t elapsed = MonotonicNs() - t0;
  if (join->done.load(std::memory_order_acquire) < count) {
    std::int64_t limit = 5'000;
    if (!OnJobFiber()) {
      limit = std::clamp<std::int64_t>(4 * elapsed / static_cast<std::int64_t>(items_run), 20'000,
                                       200'000);
    }
    const std::int64_t wait_start = MonotonicNs();
    while (join->done.load(std::memory_order_acquire) < count) {
      for (int i = 0; i < 64 && join->done.load(std::memory_order_acquire) < count; ++i)
        SpinPause();
      if (MonotonicNs() - wait_start >= limit) break;
    }
    if (join->done.load(std::memory_order_acquire) < count) {
      std::unique_lock lock(join->mutex);
      FiberAwareWait(join->list, lock,
                     [join, count] { return join->done.load(std::memory_order_acquire) == count; });
    }
  }

  entry.ns_per_item.store(elapsed / static_cast<std::int64_t>(items_run),
                          std::memory_order_relaxed);
  entry.key.store(key, std::memory_order_release);
  ReleaseJoin(join);
}

}  // namespace kemlin::jobs
