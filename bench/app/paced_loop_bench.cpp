// How close the paced loop's wait wakes to its deadline: 1,000 waits to deadlines 2 to
// 16 ms ahead, with the mean, median, 99th percentile and largest |wake - deadline| in
// microseconds, beside a plain absolute clock_nanosleep to the same deadlines in the same
// run. Each is measured on a thread of normal priority and again with the game thread's
// priority, which the host gives the thread that runs the loop.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/jobs/api/thread_role.h"
#include "game/app/paced_loop/api/paced_loop.h"

namespace {

constexpr int kWaits = 1000;

// The same offsets for both waits: 2 to 16 ms, spread by a fixed linear congruential walk.
const std::vector<std::int64_t>& Offsets() {
  static const std::vector<std::int64_t> offsets = [] {
    std::vector<std::int64_t> values;
    std::uint64_t state = 12345;
    for (int i = 0; i < kWaits; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      values.push_back(2'000'000 + static_cast<std::int64_t>((state >> 33) % 14'000'001));
    }
    return values;
  }();
  return offsets;
}

void PlainSleepUntil(std::int64_t deadline) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(deadline / 1'000'000'000);
  until.tv_nsec = static_cast<long>(deadline % 1'000'000'000);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

template <void (*Wait)(std::int64_t), bool kGameThread>
void Measure(benchmark::State& state) {
  if (kGameThread && !kemlin::jobs::ApplyThreadQos(kemlin::jobs::ThreadRole::Game)) {
    state.SkipWithError("the game thread's priority was refused");
    return;
  }
  std::vector<double> errors_us;
  errors_us.reserve(kWaits);
  for (auto _ : state) {
    errors_us.clear();
    for (const std::int64_t offset : Offsets()) {
      const std::int64_t deadline = kemlin::app::MonotonicNs() + offset;
      Wait(deadline);
      const std::int64_t woke = kemlin::app::MonotonicNs();
      errors_us.push_back(static_cast<double>(std::llabs(woke - deadline)) / 1e3);
    }
  }
  std::sort(errors_us.begin(), errors_us.end());
  double sum = 0.0;
  for (double error : errors_us) sum += error;
  state.counters["mean_us"] = sum / static_cast<double>(errors_us.size());
  state.counters["p50_us"] = errors_us[errors_us.size() / 2];
  state.counters["p99_us"] = errors_us[errors_us.size() * 99 / 100];
  state.counters["max_us"] = errors_us.back();
  if (kGameThread) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 0);
}

void BM_SleepUntil(benchmark::State& state) {
  Measure<&kemlin::app::SleepUntil, false>(state);
}
void BM_BaselineClockNanosleep(benchmark::State& state) {
  Measure<&PlainSleepUntil, false>(state);
}
void BM_SleepUntilGameThread(benchmark::State& state) {
  Measure<&kemlin::app::SleepUntil, true>(state);
}
void BM_BaselineClockNanosleepGameThread(benchmark::State& state) {
  Measure<&PlainSleepUntil, true>(state);
}

BENCHMARK(BM_SleepUntil)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineClockNanosleep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SleepUntilGameThread)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineClockNanosleepGameThread)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
