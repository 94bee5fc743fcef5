#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/matter/air/api/air.h"
#include "engine/matter/air/api/air_store.h"
#include "engine/matter/air/internal/step.h"
#include "engine/matter/air/internal/tuning_data_file.h"

namespace kemlin::matter::air {
namespace {

// A broken edit may not make mass: shares of a cell must stay within the whole.
double NotNegative(double v) { return v > 0 ? v : 0; }
double Finite(double v) { return v == v ? v : 0; }

}  // namespace

AirStepParams MakeParams(const config::AirTuning& tuning, const MatterTable& table, const AirWeather& weather,
                         const AirStores& stores, std::uint64_t ticks) {
  AirStepParams p;
  p.step_s = static_cast<double>(std::max(1, tuning.ticks_per_step())) / 64;
  p.open_air_c = static_cast<double>(weather.temperature_mc) / 1000;
  p.wind_x_m_s = static_cast<double>(weather.wind_x_mm_s) / 1000;
  p.wind_z_m_s = static_cast<double>(weather.wind_z_mm_s) / 1000;
  p.ambient = -1;
  if (const ::flatbuffers::String* name = tuning.ambient_matter(); name != nullptr && name->size() > 0) {
    for (std::size_t m = 0; m < table.matter_names.size() && m < 0x7FFF; ++m) {
      if (table.matter_names[m].size() == name->size() &&
          std::memcmp(table.matter_names[m].data(), name->data(), name->size()) == 0) {
        p.ambient = static_cast<std::int16_t>(m);
        break;
      }
    }
  }
  p.gas_density_ref_c = tuning.gas_density_ref_c();
  p.diffusion_m2_s = NotNegative(tuning.diffusion_m2_s());
  p.rise_gain_m_s = Finite(tuning.rise_gain_m_s());
  p.rise_max_m_s = NotNegative(tuning.rise_max_m_s());
  p.push_gain = NotNegative(tuning.push_gain());
  p.cool_per_s = NotNegative(tuning.cool_per_s());
  p.max_out = std::min(1.0, NotNegative(tuning.max_out()));
  p.trace_mg = tuning.trace_mg();
  const double ceiling = static_cast<double>(tuning.ceiling_m()) * 1000;
  p.ceiling_mm = ceiling == ceiling ? static_cast<std::int64_t>(std::clamp(ceiling, -9.0e18, 9.0e18)) : 0;
  p.max_cells = tuning.max_cells() < 2 ? 1 : tuning.max_cells();
  p.stores = stores;
  p.tick = static_cast<std::uint32_t>(ticks);
  return p;
}

const config::AirTuning* CurrentTuning() { return AirTuningData(); }

void StepAir(const kecs::world& world) {
  auto* air = world.get_mut<AirWorld>();
  auto* inbox = world.get_mut<AirInbox>();
  auto* outbox = world.get_mut<AirOutbox>();
  if (air == nullptr || inbox == nullptr || outbox == nullptr || air->store == nullptr) return;
  AirStore& store = *air->store;
  if (inbox->records.empty() && store.gases.empty()) {
    air->ticks = 0;
    outbox->records.clear();
    return;
  }
  const config::AirTuning& tuning = *CurrentTuning();
  const std::uint64_t n = static_cast<std::uint64_t>(std::max(1, tuning.ticks_per_step()));
  const std::uint64_t t = air->ticks;
  air->ticks = t + 1;
  if (t % n != 0) return;
  const MatterTable* table = world.get<MatterTable>();
  const SourceRef* ref = world.get<SourceRef>();
  const AirStores* stores = world.get<AirStores>();
  const AirWeather* weather = world.get<AirWeather>();
  AirStats* stats = world.get_mut<AirStats>();
  if (table == nullptr || stores == nullptr || weather == nullptr || stats == nullptr) return;
  const Source* source = ref != nullptr ? ref->source : nullptr;
  const AirStepParams params = MakeParams(tuning, *table, *weather, *stores, t);
  FollowTable(store, *table);
  outbox->records.clear();
  std::vector<GasTransfer> released;
  released.swap(inbox->records);
  Intake(store, std::move(released), *table, source, params.open_air_c, outbox->records);
  UpdateCells(store, *table, source, params, outbox->records);
  std::sort(outbox->records.begin(), outbox->records.end(), GasTransferLess);
  WriteStats(store, *stats);
}

void WriteStats(const AirStore& store, AirStats& stats) {
  stats.bricks_with_gas = 0;
  stats.bricks_without_gas = 0;
  stats.cells_with_gas = 0;
  std::uint64_t mass = 0;
  std::uint64_t heat = 0;
  const std::size_t slots = store.gases.size();
  for (const auto& [key, brick] : store.bricks) {
    (brick.has_gas != 0 ? stats.bricks_with_gas : stats.bricks_without_gas) += 1;
    for (const std::int64_t m : brick.mass) mass += static_cast<std::uint64_t>(m);
    for (const std::int64_t h : brick.heat) heat += static_cast<std::uint64_t>(h);
    if (brick.mass.empty()) continue;
    const std::size_t held = std::min(slots, brick.mass.size() / kCellsPerBrick);
    for (std::size_t c = 0; c < kCellsPerBrick; ++c) {
      for (std::size_t i = 0; i < held; ++i) {
        if (brick.mass[i * kCellsPerBrick + c] > 0) {
          ++stats.cells_with_gas;
          break;
        }
      }
    }
  }
  stats.gas_kinds = static_cast<std::uint32_t>(slots);
  stats.mass_mg = static_cast<std::int64_t>(mass);
  stats.heat_mj = static_cast<std::int64_t>(heat);
  ++stats.steps;
}

}  // namespace kemlin::matter::air
