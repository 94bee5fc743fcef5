// Storage and iteration of the ECS library beside plain loops over the same data.
// Compare Kecs/Iterate with Baseline/PlainLoop (goal: within 1.5x). The allocs
// counters count the library's allocations per iteration after warm-up (goal: 0).

#include <benchmark/benchmark.h>

#include <vector>

#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/os.h"

namespace {

struct Position {
  float x, y, z;
};
struct Velocity {
  float x, y, z;
};
struct Mass {
  float value;
};
struct Config {
  int level;
};

constexpr int kEntities = 1'000'000;

void report_allocations(benchmark::State& state, std::int64_t before) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(kecs::os::allocation_count() - before),
                                                benchmark::Counter::kAvgIterations);
}

void Baseline_PlainLoop(benchmark::State& state) {
  std::vector<Position> p(kEntities, Position{0, 0, 0});
  std::vector<Velocity> v(kEntities, Velocity{1, 2, 3});
  for (auto _ : state) {
    Position* pp = p.data();
    const Velocity* vp = v.data();
    for (int i = 0; i < kEntities; ++i) {
      pp[i].x += vp[i].x;
      pp[i].y += vp[i].y;
      pp[i].z += vp[i].z;
    }
    benchmark::DoNotOptimize(pp);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(Baseline_PlainLoop)->Unit(benchmark::kMillisecond);

void Kecs_Iterate(benchmark::State& state) {
  kecs::world w;
  for (int i = 0; i < kEntities; ++i) w.entity().set(Position{0, 0, 0}).set(Velocity{1, 2, 3});
  auto q = w.query_cached<Position, const Velocity>();
  q.each([](Position&, const Velocity&) {});  // warm-up
  std::int64_t before = kecs::os::allocation_count();
  for (auto _ : state) {
    q.each([](Position& p, const Velocity& v) {
      p.x += v.x;
      p.y += v.y;
      p.z += v.z;
    });
    benchmark::ClobberMemory();
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(Kecs_Iterate)->Unit(benchmark::kMillisecond);

void Kecs_CreateDelete(benchmark::State& state) {
  kecs::world w;
  for (auto _ : state) {
    kecs::entity e = w.entity();
    benchmark::DoNotOptimize(e.id());
    e.destruct();
  }
}
BENCHMARK(Kecs_CreateDelete);

void Kecs_CreateWithComponentDelete(benchmark::State& state) {
  kecs::world w;
  w.component<Position>();
  for (auto _ : state) {
    kecs::entity e = w.entity().add<Position>();
    e.destruct();
  }
}
BENCHMARK(Kecs_CreateWithComponentDelete);

void Kecs_AddRemove(benchmark::State& state) {
  kecs::world w;
  kecs::entity e = w.entity().set(Position{});
  w.component<Mass>();
  e.add<Mass>().remove<Mass>();
  std::int64_t before = kecs::os::allocation_count();
  for (auto _ : state) {
    e.add<Mass>();
    e.remove<Mass>();
  }
  report_allocations(state, before);
}
BENCHMARK(Kecs_AddRemove);

void Baseline_PointerRead(benchmark::State& state) {
  Config config{1};
  Config* volatile where = &config;
  int sum = 0;
  for (auto _ : state) {
    sum += where->level;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(Baseline_PointerRead);

void Kecs_SingletonGet(benchmark::State& state) {
  kecs::world w;
  for (int i = 0; i < 100; ++i) w.component<Position>();
  w.set(Config{1});
  int sum = 0;
  std::int64_t before = kecs::os::allocation_count();
  for (auto _ : state) {
    sum += w.get<Config>()->level;
    benchmark::DoNotOptimize(sum);
  }
  report_allocations(state, before);
}
BENCHMARK(Kecs_SingletonGet);

void Kecs_DeferredStream(benchmark::State& state) {
  kecs::world w;
  std::vector<kecs::entity> es;
  for (int i = 0; i < 256; ++i) es.push_back(w.entity().set(Position{}));
  auto burst = [&] {
    w.defer_begin();
    for (kecs::entity& e : es) {
      e.set(Position{1, 2, 3});
      e.add<Mass>();
      e.remove<Mass>();
    }
    w.defer_end();
  };
  burst();  // warm-up: command storage grows once
  std::int64_t before = kecs::os::allocation_count();
  for (auto _ : state) burst();
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations() * 256 * 3);
}
BENCHMARK(Kecs_DeferredStream);

}  // namespace
