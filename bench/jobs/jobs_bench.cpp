// Job system costs, each beside a baseline measured in the same run:
//   empty job submitted and completed on one worker   vs  calling the same empty function;
//   parallel loop over 16 Mi floats on 14 workers      vs  the same loop on one thread;
//   fiber park and resume between two jobs             vs  a bare Boost.Context switch.
// The "allocs/job" counter counts heap allocations per submitted job after warm-up.

#include "bench/jobs/count_allocations.h"
#include "engine/jobs/api/parallel_for.h"
#include "engine/jobs/api/wait.h"
#include "engine/jobs/internal/scheduler.h"
#include "engine/jobs/internal/test_pool.h"

#include <benchmark/benchmark.h>
#include <boost/context/detail/fcontext.hpp>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace kemlin::jobs {
namespace {

constexpr int kBatch = 1024;

void BM_EmptyJobOnOneWorker(benchmark::State& state) {
  auto pool = MakePool(1);
  std::atomic<int> remaining{0};
  auto run_batch = [&] {
    remaining.store(kBatch, std::memory_order_relaxed);
    std::atomic<int>* counter = &remaining;
    for (int i = 0; i < kBatch; ++i)
      pool->Submit([counter] { counter->fetch_sub(1, std::memory_order_acq_rel); });
    while (remaining.load(std::memory_order_acquire) != 0) SpinPause();
  };
  run_batch();  // warm-up: fibers made, rings sized
  const std::uint64_t before = HeapAllocations();
  std::int64_t jobs = 0;
  for (auto _ : state) {
    run_batch();
    jobs += kBatch;
  }
  state.SetItemsProcessed(jobs);
  state.counters["allocs/job"] =
      static_cast<double>(HeapAllocations() - before) / static_cast<double>(jobs);
  state.counters["ns/job"] = benchmark::Counter(static_cast<double>(jobs),
                                                benchmark::Counter::kIsRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmptyJobOnOneWorker)->UseRealTime();

void BM_Baseline_CallEmptyFunction(benchmark::State& state) {
  std::atomic<int> remaining{0};
  std::atomic<int>* counter = &remaining;
  std::function<void()> job = [counter] { counter->fetch_sub(1, std::memory_order_acq_rel); };
  std::int64_t jobs = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(job);
      job();
    }
    jobs += kBatch;
  }
  state.SetItemsProcessed(jobs);
  state.counters["ns/job"] = benchmark::Counter(static_cast<double>(jobs),
                                                benchmark::Counter::kIsRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK(BM_Baseline_CallEmptyFunction)->UseRealTime();

constexpr std::size_t kFloats = 16u << 20;
constexpr std::size_t kChunk = 16u << 10;

struct LoopData {
  std::vector<float> in = std::vector<float>(kFloats);
  std::vector<float> out = std::vector<float>(kFloats);
  LoopData() {
    for (std::size_t i = 0; i < kFloats; ++i) in[i] = static_cast<float>(i % 1000) * 0.25f;
  }
};

void Chunk(LoopData& data, std::uint64_t index) {
  const std::size_t begin = index * kChunk;
  const std::size_t end = std::min(begin + kChunk, kFloats);
  // Enough arithmetic per float that the loop measures scheduling, not memory bandwidth.
  for (std::size_t i = begin; i < end; ++i) {
    float x = data.in[i];
    for (int k = 0; k < 8; ++k) x = std::sqrt(x * x + 1.0f) * 0.5f + 0.25f;
    data.out[i] = x;
  }
}

void BM_ParallelFor16MiFloats(benchmark::State& state) {
  static LoopData data;
  auto pool = MakePool(14);
  const std::uint64_t chunks = kFloats / kChunk;
  for (auto _ : state) {
    ParallelFor(pool.get(), chunks, [&](std::uint64_t index) { Chunk(data, index); });
    benchmark::ClobberMemory();
  }
  state.counters["recruits"] = LastParallelForStats().last_recruits;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFloats * sizeof(float)));
}
BENCHMARK(BM_ParallelFor16MiFloats)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Baseline_Loop16MiFloatsOneThread(benchmark::State& state) {
  static LoopData data;
  const std::uint64_t chunks = kFloats / kChunk;
  for (auto _ : state) {
    for (std::uint64_t index = 0; index < chunks; ++index) Chunk(data, index);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFloats * sizeof(float)));
}
BENCHMARK(BM_Baseline_Loop16MiFloatsOneThread)->UseRealTime()->Unit(benchmark::kMillisecond);

// Two jobs on one worker hand a turn back and forth: each hand-over parks one fiber and
// resumes the other on the same thread.
void BM_FiberParkResume(benchmark::State& state) {
  auto pool = MakePool(1);
  // Enough rounds that starting the two jobs and waking the benchmark thread at the end
  // (tens of microseconds) do not count in the per-switch figure.
  constexpr int kRounds = 20000;
  std::int64_t switches = 0;
  for (auto _ : state) {
    std::mutex mutex;
    FiberWaitList list;
    int turn = 0;
    Latch* done = Latch::Create(2);
    for (int side = 0; side < 2; ++side) {
      pool->Submit([&, side] {
        for (int round = 0; round < kRounds; ++round) {
          std::unique_lock lock(mutex);
          FiberAwareWait(list, lock, [&] { return turn % 2 == side; });
          ++turn;
          list.NotifyAll();
        }
        done->CountDown();
      });
    }
    done->Wait();
    done->Release();
    switches += 2 * kRounds;
  }
  state.counters["ns/switch"] = benchmark::Counter(static_cast<double>(switches),
                                                   benchmark::Counter::kIsRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_FiberParkResume)->UseRealTime();

namespace ctx = boost::context::detail;

void Bounce(ctx::transfer_t from) {
  for (;;) from = ctx::jump_fcontext(from.fctx, nullptr);
}

void BM_Baseline_BareContextSwitch(benchmark::State& state) {
  constexpr std::size_t kStack = 64 * 1024;
  std::vector<char> stack(kStack);
  ctx::fcontext_t other = ctx::make_fcontext(stack.data() + kStack, kStack, &Bounce);
  std::int64_t switches = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) other = ctx::jump_fcontext(other, nullptr).fctx;
    switches += 2000;
  }
  state.counters["ns/switch"] = benchmark::Counter(static_cast<double>(switches),
                                                   benchmark::Counter::kIsRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_Baseline_BareContextSwitch)->UseRealTime();

}  // namespace
}  // namespace kemlin::jobs
