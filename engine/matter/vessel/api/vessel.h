#pragma once

// Vessels: items whose kind holds liquid. Contents are integer bookkeeping over matter
// indices; the module ("VesselStep", Input) fills vessels from the river, takes deliveries,
// answers draws and spills what does not fit, all through the exchange ledger.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ecs/api/identity.h"
#include "engine/matter/api/matter_table.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::matter::vessel {

struct Piece {
  std::uint16_t matter = kNoIndex;
  std::int64_t mass_mg = 0;
  std::int64_t heat_mj = 0;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// At most four matters sharing one heat content; used slots first, in arrival order.
struct Contents {
  std::array<std::uint16_t, 4> matters{kNoIndex, kNoIndex, kNoIndex, kNoIndex};
  std::array<std::int64_t, 4> masses_mg{};
  std::uint8_t count = 0;
  std::int64_t heat_mj = 0;

  // Volume in ml at each matter's liquid density; matters without one add nothing.
  double VolumeMl(const MatterTable& table) const;
  // Adds what fits within `capacity_ml`; returns the leftover.
  Piece Add(const MatterTable& table, double capacity_ml, const Piece& piece);
  // Takes up to `amount_mg` of `matter` (kNoIndex: any), appending the parts to `out`.
  void Take(std::int64_t amount_mg, std::uint16_t matter, std::vector<Piece>& out);

  friend bool operator==(const Contents&, const Contents&) = default;
};

struct Vessel {
  ecs::StableId id;
  Contents contents;
  double capacity_ml = 0;
  double volume_ml = 0;
  std::array<double, 3> rim{};  // world metres, y up
  double mouth_radius_m = 0;
};

// Ordered by id: hi, then lo, unsigned.
bool IdLess(const ecs::StableId& a, const ecs::StableId& b);

// What vessels hand back to the river and have not handed over yet.
struct SpillPool {
  std::vector<std::int64_t> mass_mg;  // by matter index
  std::int64_t heat_mj = 0;
  std::int64_t x_mm = 0;
  std::int64_t y_mm = 0;
  std::int64_t z_mm = 0;
};

// A point in metres as whole millimetres, halves to even.
std::array<std::int64_t, 3> ToMillimetres(const std::array<double, 3>& metres);

// Empties `contents` into `pool` at `rim`; `scratch` is the caller's reused list.
void SpillContents(SpillPool& pool, Contents& contents, const std::array<double, 3>& rim, std::vector<Piece>& scratch);

struct VesselCommand {
  ecs::StableId vessel_id;
  std::uint8_t action = 0;  // 0: fill from the river; anything else is dropped
};

inline constexpr std::uint8_t kFillFromRiver = 0;

// World singleton (Derived): commands posted since the last vessel step.
struct VesselCommands {
  std::vector<VesselCommand> commands;
};

// World singleton (Derived): the vessels as of the last full step and the vessels' party.
struct VesselView {
  const std::vector<Vessel>* vessels = nullptr;
  std::uint16_t party = 0;
};

// The module of the plugin "matter_vessel".
class Vessels {
 public:
  explicit Vessels(kecs::world& world);
};

}  // namespace kemlin::matter::vessel
