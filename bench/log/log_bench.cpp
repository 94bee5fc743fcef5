// The cost of a log statement on the calling thread, beside baselines measured in the
// same run: a statement below the level against a plain relaxed atomic load and compare,
// and an emitted statement (its arguments queued; the logger has no sink, so the backend
// writes it nowhere) against formatting the same text into a stack buffer with snprintf.
// With several threads, "CPU" is the cost per statement on each calling thread and
// "Time" is wall time divided by all threads' statements (times the thread count gives
// each thread's wall time per statement).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

#include "engine/log/api/log.h"

namespace {

void EnsureSilentLogger() {
  static const bool created = [] {
    kemlin::log::Options options;
    options.console = false;  // no sinks: the backend formats nothing out
    kemlin::log::Init(options);
    return true;
  }();
  benchmark::DoNotOptimize(created);
}

void BM_DisabledStatement(benchmark::State& state) {
  EnsureSilentLogger();
  int value = 0;
  for (auto _ : state) {
    KEMLIN_LOG_DEBUG("bench: skipped {}", value);
    ++value;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisabledStatement);

std::atomic<int> g_level{1};

void BM_BaselineLevelCompare(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    if (g_level.load(std::memory_order_relaxed) <= 0) std::printf("%d", value);
    ++value;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BaselineLevelCompare);

void BM_EmittedStatement(benchmark::State& state) {
  EnsureSilentLogger();
  int value = 0;
  for (auto _ : state) {
    KEMLIN_LOG_INFO("bench: chunk {} of {} ({})", value, 4096, "ready");
    ++value;
  }
  kemlin::log::FlushLog();
}
BENCHMARK(BM_EmittedStatement)->Threads(1)->Threads(4);

void BM_BaselineSnprintf(benchmark::State& state) {
  char buffer[256];
  int value = 0;
  for (auto _ : state) {
    const int length = std::snprintf(buffer, sizeof buffer, "bench: chunk %d of %d (%s)", value, 4096, "ready");
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(buffer);
    ++value;
  }
}
BENCHMARK(BM_BaselineSnprintf)->Threads(1)->Threads(4);

}  // namespace
