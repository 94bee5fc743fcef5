// A pipeline of 300 systems that find nothing to do (their queries match 50 empty tables;
// 50 other tables hold entities) beside the plain cost of calling 300 functions.
// The per_system counter is the time per system (goal: at most 1 us).

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/os.h"

namespace {

struct Position {
  float x, y;
};

constexpr int kSystems = 300;
constexpr int kTables = 50;

void per_system(benchmark::State& state) {
  state.counters["per_system"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSystems,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Baseline_Call300Functions(benchmark::State& state) {
  std::vector<std::function<void(int&)>> functions;
  for (int i = 0; i < kSystems; ++i) functions.emplace_back([i](int& sink) { sink += i & 1; });
  int sink = 0;
  for (auto _ : state) {
    for (auto& f : functions) f(sink);
    benchmark::DoNotOptimize(sink);
  }
  per_system(state);
}
BENCHMARK(Baseline_Call300Functions);

void Kecs_Pipeline300IdleSystems(benchmark::State& state) {
  kecs::world w;
  std::vector<kecs::entity> tags;
  for (int i = 0; i < 2 * kTables; ++i) tags.push_back(w.entity());
  for (int i = 0; i < kTables; ++i)
    for (int k = 0; k < 10; ++k) w.entity().set(Position{}).add(tags[static_cast<std::size_t>(i)]);
  for (int i = kTables; i < 2 * kTables; ++i) w.entity().set(Position{}).add(tags[static_cast<std::size_t>(i)]).destruct();
  for (int s = 0; s < kSystems; ++s) {
    w.system_builder()
        .with<Position>()
        .with(tags[static_cast<std::size_t>(kTables + s % kTables)])
        .run([](kecs::iter& it) {
          while (it.next()) benchmark::DoNotOptimize(it.count());
        });
  }
  w.progress(1.0f / 64);  // warm-up
  std::int64_t before = kecs::os::allocation_count();
  for (auto _ : state) w.progress(1.0f / 64);
  per_system(state);
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(kecs::os::allocation_count() - before),
                                                benchmark::Counter::kAvgIterations);
  state.counters["tables"] = w.table_count();
}
BENCHMARK(Kecs_Pipeline300IdleSystems);

}  // namespace
