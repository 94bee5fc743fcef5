// Sustained logging into a real sink: the logger writes every line to a file (/dev/null),
// so once a thread's queue is full each statement waits for the backend to format and
// write a line. This is the backend's rate, beside the baseline of a caller that formats
// the whole line with snprintf and writes it itself, measured in the same run. The cost
// of a statement while the backend keeps up is what bench_log measures.

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>

#include "engine/log/api/log.h"

namespace {

void EnsureFileLogger() {
  static const bool created = [] {
    kemlin::log::Options options;
    options.file = "/dev/null";
    options.console = false;
    kemlin::log::Init(options);
    return true;
  }();
  benchmark::DoNotOptimize(created);
}

void BM_SustainedStatement(benchmark::State& state) {
  EnsureFileLogger();
  int value = 0;
  for (auto _ : state) {
    KEMLIN_LOG_INFO("bench: chunk {} of {} ({})", value, 4096, "ready");
    ++value;
  }
  kemlin::log::FlushLog();
}
BENCHMARK(BM_SustainedStatement)->Threads(1)->Threads(4);

void BM_BaselineFormatAndWriteLine(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "wb");
  char line[512];
  int value = 0;
  for (auto _ : state) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t second = now.tv_sec;
    tm local{};
    localtime_r(&second, &local);
    const int length = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%09ld [%d] %-28s LOG_%-9s %-12s bench: chunk %d of %d (%s)\n",
                                     local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec, 1234,
                                     "log_sink_bench.cpp:52", "INFO", "kemlin", value, 4096, "ready");
    std::fwrite(line, 1, static_cast<std::size_t>(length), sink);
    ++value;
  }
  std::fclose(sink);
}
BENCHMARK(BM_BaselineFormatAndWriteLine)->Threads(1)->Threads(4);

}  // namespace
