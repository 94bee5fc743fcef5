// One air step over 1,024 gas cells of two gases (the cell cap), beside a plain loop doing
// the same number of floored 16.16 moves over arrays of the same size.

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/api/matter_module.h"
#include "engine/matter/api/matter_table.h"

namespace {

using namespace kemlin::matter::air;
using kemlin::matter::MatterTable;

const MatterTable& Table() {
  static const MatterTable table = [] {
    kecs::world world;
    world.import<kemlin::matter::Matter>();
    return *world.get<MatterTable>();
  }();
  return table;
}

std::uint16_t Index(const char* name) { return kemlin::matter::NameIndex(Table().matter_names, name); }

GasTransfer Release(const char* matter, std::int64_t mass, double t_c, std::int64_t x, std::int64_t y, std::int64_t z) {
  const auto heat = static_cast<std::int64_t>(HeatContent(Table().matters[Index(matter)], t_c) * static_cast<double>(mass) / 1000);
  return GasTransfer{9, 1, Index(matter), mass, heat, x, y, z, 0};
}

// Two full bricks side by side: 1,024 cells holding carbon dioxide and air.
AirStore FullStore() {
  AirStore store;
  std::vector<GasTransfer> records;
  for (int b = 0; b < 2; ++b) {
    for (int c = 0; c < kCellsPerBrick; ++c) {
      const std::int64_t x = b * kBrickMm + (c & 7) * kCellMm + 1000;
      const std::int64_t y = ((c >> 3) & 7) * kCellMm + 1000;
      const std::int64_t z = (c >> 6) * kCellMm + 1000;
      records.push_back(Release("carbon_dioxide", 2000000 + c, 40, x, y, z));
      records.push_back(Release("air", 3000000 + c, 15, x, y, z));
    }
  }
  std::vector<GasTransfer> outbox;
  Intake(store, records, Table(), nullptr, 15, outbox);
  // One step first so that the neighbours exist and every buffer has its size.
  UpdateCells(store, Table(), nullptr, AirStepParams{}, outbox);
  return store;
}

AirStepParams Params() {
  AirStepParams p;
  p.diffusion_m2_s = static_cast<double>(0.4f);
  p.cool_per_s = static_cast<double>(0.05f);
  p.wind_x_m_s = 2;
  p.ambient = static_cast<std::int16_t>(Index("air"));
  return p;
}

void BM_AirStep1024Cells(benchmark::State& state) {
  const AirStore prepared = FullStore();
  const AirStepParams params = Params();
  std::vector<GasTransfer> outbox;
  std::size_t cells = 0;
  for (const auto& [key, brick] : prepared.bricks) {
    for (const std::uint64_t w : brick.gas) cells += static_cast<std::size_t>(__builtin_popcountll(w));
  }
  for (auto _ : state) {
    AirStore store = prepared;
    outbox.clear();
    const auto start = std::chrono::steady_clock::now();
    UpdateCells(store, Table(), nullptr, params, outbox);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(outbox.data());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["gas_cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_AirStep1024Cells)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same moves as plain array arithmetic: 1,024 cells x 6 faces x 2 gases, mass and heat.
void BM_FlooredMovesBaseline(benchmark::State& state) {
  constexpr int kCells = 1024;
  constexpr int kSlots = 2;
  std::vector<std::int64_t> mass(kSlots * kCells), heat(kSlots * kCells);
  for (int i = 0; i < kSlots * kCells; ++i) {
    mass[static_cast<std::size_t>(i)] = 2000000 + i;
    heat[static_cast<std::size_t>(i)] = 600000000 + i;
  }
  std::vector<std::uint32_t> shares(kCells * 6);
  for (std::size_t i = 0; i < shares.size(); ++i) shares[i] = 819 + static_cast<std::uint32_t>(i % 7);
  const int offsets[6] = {1, -1, 8, -8, 64, -64};
  std::vector<std::int64_t> next_mass, next_heat;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    next_mass = mass;
    next_heat = heat;
    for (int c = 0; c < kCells; ++c) {
      for (int f = 0; f < 6; ++f) {
        const std::uint32_t q = shares[static_cast<std::size_t>(c * 6 + f)];
        const int to = (c + offsets[f]) & (kCells - 1);
        for (int s = 0; s < kSlots; ++s) {
          const std::size_t a = static_cast<std::size_t>(s * kCells + c);
          const std::size_t b = static_cast<std::size_t>(s * kCells + to);
          const std::int64_t m = (mass[a] * q) >> 16;
          const std::int64_t h = (heat[a] * q) >> 16;
          next_mass[a] -= m;
          next_heat[a] -= h;
          next_mass[b] += m;
          next_heat[b] += h;
        }
      }
    }
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(next_mass.data());
    benchmark::DoNotOptimize(next_heat.data());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_FlooredMovesBaseline)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
