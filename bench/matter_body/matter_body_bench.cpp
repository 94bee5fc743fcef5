// The free bodies' worst tick on one thread (64 bodies: 8 drawing tethers of 24 beads, 8
// pouring streams, 47 held blobs and one splash of 1,024 particles), beside the 15.625 ms a
// tick lasts; and the allocations of a steady tick.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/jobs/count_allocations.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/body/api/body_module.h"
#include "engine/matter/body/api/body_world.h"
#include "engine/matter/body/api/body_step.h"

namespace {

using namespace kemlin::matter::body;
using kemlin::matter::ExchangeLedger;
using kemlin::matter::MatterTable;

constexpr double kTickMs = 15.625;

MatterTable Table() {
  MatterTable table;
  kemlin::matter::MatterRecord water;
  water.name_hash = kemlin::matter::NameHash("water");
  water.liquid.density = 1000;
  water.liquid.viscosity_mpa_s = 1;
  table.matters.push_back(water);
  return table;
}

MatterMix Water(std::int64_t mg) {
  MatterMix mix;
  mix.matter[0] = 0;
  mix.mass_mg[0] = mg;
  mix.count = 1;
  mix.heat = mg * 300;
  return mix;
}

const MatterProps kWater{1000.0, 0.001, 0.072, 0.0};

std::vector<FreeBody> WorstBodies() {
  std::vector<FreeBody> bodies;
  std::uint32_t id = 1;
  for (int t = 0; t < 8; ++t) {
    FreeBody b;
    b.id = id++;
    b.owner = 2 * static_cast<std::uint64_t>(t) + 1;
    b.kind = BodyKind::Tether;
    b.mix = Water(20000);
    b.props = kWater;
    for (int i = 0; i < 24; ++i) {
      const Vec3 p{2.0 * t, 0.05 * i, 0.02 * i};
      b.beads.push_back({p, p});
    }
    b.rest_lengths.assign(23, 0.05);
    b.pinch_times.assign(23, 0.0);
    b.drawing = 1;
    b.draw_left_mg = 1000000000;
    b.draw_per_tick_mg = 500;
    b.held = 1;
    b.hold_target = b.beads.back().position;
    bodies.push_back(std::move(b));
  }
  for (int s = 0; s < 8; ++s) {
    FreeBody b;
    b.id = id++;
    b.owner = 2 * static_cast<std::uint64_t>(s) + 100;
    b.kind = BodyKind::Stream;
    b.mix = Water(30000);
    b.props = kWater;
    b.drawing = 1;
    b.draw_left_mg = 1000000000;
    b.draw_per_tick_mg = 1000;
    b.hold_target = {-2.0 * s, 1.5, 3.0};
    b.position = b.hold_target;
    b.velocity = {0.5, 0.0, 0.0};
    b.parcels.assign(30, 1000);
    bodies.push_back(std::move(b));
  }
  for (int k = 0; k < 47; ++k) {
    FreeBody b;
    b.id = id++;
    b.kind = BodyKind::Blob;
    b.mix = Water(5000 + 100 * k);
    b.props = kWater;
    b.position = {0.3 * k, 5.0, -3.0};
    b.held = 1;
    b.hold_target = b.position;
    b.spin = {0.0, 2.0, 1.0};
    b.wobble[k % kWobbleCount] = 0.05;
    bodies.push_back(std::move(b));
  }
  FreeBody splash;
  splash.id = id++;
  splash.kind = BodyKind::Splash;
  splash.mix = Water(1024000);
  splash.props = kWater;
  for (int i = 0; splash.particles.size() < 1024; ++i) {
    const Vec3 p{0.025 * (i % 16), 50.0 + 0.025 * (i / 256), 0.025 * (i / 16 % 16)};
    splash.particles.push_back({p, p - Vec3{0.0, 0.01, 0.0}, 1000});
  }
  bodies.push_back(std::move(splash));
  return bodies;
}

void BM_WorstTick(benchmark::State& state) {
  const MatterTable table = Table();
  const std::vector<FreeBody> prepared = WorstBodies();
  ExchangeLedger ledger;
  BodyWorld world;
  world.body_channel = static_cast<std::int16_t>(ledger.OpenAccount("body"));
  world.flow_channel = static_cast<std::int16_t>(ledger.OpenAccount("flow"));
  world.next_id = 65;
  BodyCommands commands;
  const BodyTuning tuning;
  const auto tick = [&] {
    RunBodyStep(world, commands, ledger, table, nullptr, tuning, nullptr);
    ledger.Seal();
  };
  // Warm-up: every list of the world, the solver and the ledger at full size.
  for (int i = 0; i < 3; ++i) {
    world.bodies = prepared;
    tick();
  }
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.bodies = prepared;  // the same worst tick every time
    state.ResumeTiming();
    const std::uint64_t before = HeapAllocations();
    tick();
    allocations += HeapAllocations() - before;
    benchmark::DoNotOptimize(world.bodies.data());
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["tick_budget_ms"] = kTickMs;
  state.counters["bodies"] = static_cast<double>(prepared.size());
}
BENCHMARK(BM_WorstTick)->Unit(benchmark::kMillisecond);

}  // namespace
