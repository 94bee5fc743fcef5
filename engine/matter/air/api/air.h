#pragma once

// The air: gas that other simulations release into the air, kept in sparse 2 m cells and
// stepped every few ticks by "AirStep". Producers append GasTransfer records to AirInbox;
// what leaves the cells (and what the air refuses) appears in AirOutbox after each step.

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace kemlin::matter::air {

class AirStore;

// The record in which gas enters and leaves the air.
struct GasTransfer {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
  std::uint16_t matter = 0;
  std::int64_t mass_mg = 0;
  std::int64_t heat_mj = 0;
  std::int64_t x_mm = 0;
  std::int64_t y_mm = 0;
  std::int64_t z_mm = 0;
  std::uint32_t tick = 0;

  friend bool operator==(const GasTransfer&, const GasTransfer&) = default;
};

// The total order of records: tick, x, y, z, matter, from, to, mass, heat.
bool GasTransferLess(const GasTransfer& a, const GasTransfer& b);

struct AirInbox {
  std::vector<GasTransfer> records;
};
struct AirOutbox {
  std::vector<GasTransfer> records;
};

// Store numbers: the air's own cells, where condensed gas goes, the open air.
struct AirStores {
  std::uint16_t cells = 1;
  std::uint16_t condensed = 2;
  std::uint16_t open_air = 3;
};

struct AirWeather {
  std::int32_t wind_x_mm_s = 0;
  std::int32_t wind_z_mm_s = 0;
  std::int32_t temperature_mc = 15000;
};

struct AirStats {
  std::uint32_t bricks_with_gas = 0;
  std::uint32_t bricks_without_gas = 0;
  std::uint32_t cells_with_gas = 0;
  std::uint32_t gas_kinds = 0;
  std::int64_t mass_mg = 0;
  std::int64_t heat_mj = 0;
  std::uint64_t steps = 0;
};

// Internal to the module; a copy shares the store.
struct AirWorld {
  std::shared_ptr<AirStore> store;
  std::uint64_t ticks = 0;
};

// The module: the six singletons (Derived), the state block "kemlin::matter::air::Cells"
// and the system "AirStep" (Sim).
class Air {
 public:
  explicit Air(kecs::world& world);
};

// One tick of "AirStep" over the world's singletons.
void StepAir(const kecs::world& world);

}  // namespace kemlin::matter::air
