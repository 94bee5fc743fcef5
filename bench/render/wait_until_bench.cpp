// How close the pacing clock's WaitUntil wakes to its deadline, and what its spin costs:
// 1,000 waits to deadlines 2 to 16 ms ahead with the median and 99th percentile of
// |wake - deadline| in microseconds and the thread CPU time per wait, beside a plain
// absolute clock_nanosleep to the same deadlines in the same run; each on a thread of
// normal priority and again with the game thread's.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/jobs/api/thread_role.h"
#include "engine/platform/api/monotonic.h"
#include "engine/render/latency/api/pacing.h"

namespace {

constexpr int kWaits = 1000;

const std::vector<double>& OffsetsMs() {
  static const std::vector<double> offsets = [] {
    std::vector<double> values;
    std::uint64_t state = 12345;
    for (int i = 0; i < kWaits; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      values.push_back(2.0 + static_cast<double>((state >> 33) % 14'000'001) / 1e6);
    }
    return values;
  }();
  return offsets;
}

double NowMs() { return static_cast<double>(kemlin::platform::MonotonicNs()) / 1e6; }

double ThreadCpuUs() {
  timespec cpu{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return static_cast<double>(cpu.tv_sec) * 1e6 + static_cast<double>(cpu.tv_nsec) / 1e3;
}

void PlainWait(double deadline_ms) {
  const auto deadline = static_cast<std::int64_t>(deadline_ms * 1e6);
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
  until.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

template <bool kPacing, bool kGameThread>
void Measure(benchmark::State& state) {
  if (kGameThread && !kemlin::jobs::ApplyThreadQos(kemlin::jobs::ThreadRole::Game)) {
    state.SkipWithError("the game thread's priority was refused");
    return;
  }
  const std::unique_ptr<kemlin::render::PacingClock> clock = kemlin::render::MakeSteadyClock();
  std::vector<double> errors_us;
  errors_us.reserve(kWaits);
  double cpu_us = 0.0;
  for (auto _ : state) {
    errors_us.clear();
    const double cpu_start = ThreadCpuUs();
    for (const double offset : OffsetsMs()) {
      const double deadline = NowMs() + offset;
      if (kPacing) {
        clock->WaitUntil(deadline);
      } else {
        PlainWait(deadline);
      }
      errors_us.push_back(std::abs(NowMs() - deadline) * 1e3);
    }
    cpu_us = (ThreadCpuUs() - cpu_start) / kWaits;
  }
  std::sort(errors_us.begin(), errors_us.end());
  state.counters["p50_us"] = errors_us[errors_us.size() / 2];
  state.counters["p99_us"] = errors_us[errors_us.size() * 99 / 100];
  state.counters["cpu_us_per_wait"] = cpu_us;
  if (kGameThread) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 0);
}

void BM_WaitUntil(benchmark::State& state) { Measure<true, false>(state); }
void BM_BaselineClockNanosleep(benchmark::State& state) { Measure<false, false>(state); }
// The pacing waits on the main thread, which runs with the game thread's priority.
void BM_WaitUntilGameThread(benchmark::State& state) { Measure<true, true>(state); }
void BM_BaselineClockNanosleepGameThread(benchmark::State& state) { Measure<false, true>(state); }

BENCHMARK(BM_WaitUntil)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineClockNanosleep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaitUntilGameThread)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineClockNanosleepGameThread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
