// What the tune registry costs: a frame's flush with nothing queued, and setting then
// flushing k members of one component, each beside a baseline measured in the same run
// (a branch on an empty list; parsing the same texts and storing them straight into the
// struct).

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

#include "engine/log/api/log.h"
#include "engine/tune/internal/registry.h"
#include "engine/tune/tests/test_world.h"

namespace {

using kemlin::tune::RegistryImpl;
using kemlin::tune::ValueSource;

const char* const kPaths[] = {"kemlin.tunetest.Look.scale", "kemlin.tunetest.Look.steps",
                              "kemlin.tunetest.Look.small", "kemlin.tunetest.Look.fine"};
const char* const kValues[] = {"1.5", "12", "7", "0.125"};

void QuietLog() {
  kemlin::log::Options options;
  options.console = false;
  kemlin::log::Init(options);
}

void BM_FlushNothingPending(benchmark::State& state) {
  QuietLog();
  kemlin::tunetest::TestWorld t;
  RegistryImpl registry(t.world);
  for (auto _ : state) {
    registry.Flush();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FlushNothingPending);

void BM_BaselineEmptyListCheck(benchmark::State& state) {
  std::vector<std::string> pending;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pending.empty());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BaselineEmptyListCheck);

void BM_SetAndFlush(benchmark::State& state) {
  QuietLog();
  kemlin::tunetest::TestWorld t;
  RegistryImpl registry(t.world);
  const auto members = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < members; ++i) benchmark::DoNotOptimize(registry.Set(kPaths[i], kValues[i], ValueSource::Live));
    registry.Flush();
    benchmark::DoNotOptimize(registry.TakeApplied());
  }
}
BENCHMARK(BM_SetAndFlush)->Arg(1)->Arg(4);

void BM_BaselineParseAndStore(benchmark::State& state) {
  kemlin::tunetest::Look look;
  const auto members = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < members; ++i) {
      const std::string text = kValues[i];
      double number = 0;
      std::from_chars(text.data(), text.data() + text.size(), number);
      switch (i) {
        case 0: look.scale = static_cast<float>(number); break;
        case 1: look.steps = static_cast<std::int32_t>(number); break;
        case 2: look.small = static_cast<std::uint8_t>(number); break;
        default: look.fine = number; break;
      }
    }
    benchmark::DoNotOptimize(look);
  }
}
BENCHMARK(BM_BaselineParseAndStore)->Arg(1)->Arg(4);

}  // namespace
