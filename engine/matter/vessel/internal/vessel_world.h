#pragma once

// The vessel module's store, its step and its saved form.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/items/api/item_kind_table.h"
#include "engine/matter/api/ledger.h"
#include "engine/matter/vessel/api/vessel.h"
#include "engine/serialize/api/state_store.h"

namespace kemlin::matter::vessel {

struct PendingFill {
  ecs::StableId id;
  std::int64_t x_mm = 0;
  std::int64_t y_mm = 0;
  std::int64_t z_mm = 0;
};

struct VesselWorld {
  std::vector<Vessel> vessels;  // by id
  std::uint16_t vessel_party = 0;
  std::uint16_t flow_party = 0;
  std::vector<PendingFill> pending_fills;
  SpillPool spill;
  std::vector<Vessel> found;
  std::vector<Piece> pieces;
};

// The step's numbers, read once per step.
struct VesselTuning {
  std::int64_t fill_radius_mm = 400;
  std::int64_t fill_per_tick_mg = 160000;
  std::int64_t spill_unit_mg = 1000;
  double rim_height_m = 0.3;
  double mouth_radius_m = 0.12;
  double held_rim_height_m = 1.1;
};
VesselTuning CurrentVesselTuning();

// One item as the step finds it.
struct FoundItem {
  std::uint64_t kind = 0;
  std::array<double, 3> position{};
  ecs::StableId id;
  bool held = false;
};

// One vessel step over the items found this tick.
void StepVessels(VesselWorld& world, std::span<const FoundItem> items, const items::ItemKindTable& kinds,
                 const MatterTable& table, const VesselTuning& tuning, VesselCommands& commands,
                 ExchangeLedger& ledger, VesselView& view);

// Chunk 0 (vessels holding matter) and chunk 1 (the spill pool).
void SaveVesselStore(const VesselWorld& world, const MatterTable& table, std::vector<serialize::StateChunk>& chunks);
bool RestoreVesselStore(VesselWorld& world, const MatterTable& table, std::span<const serialize::StateChunk> chunks);

}  // namespace kemlin::matter::vessel
