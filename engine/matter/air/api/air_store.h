#pragma once

// The air's store and the operations of one air step: intake, brick set-up, the cell
// update, and the saved form of the cells.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/matter/air/api/air.h"
#include "engine/matter/api/matter_table.h"
#include "engine/matter/api/source.h"
#include "engine/serialize/api/state_store.h"

namespace kemlin::matter::air {

inline constexpr std::int64_t kCellMm = 2000;
inline constexpr std::int64_t kBrickMm = 16000;
inline constexpr int kCellsPerBrick = 512;
inline constexpr std::size_t kMaxGases = 8;
// Brick coordinates that survive the saved key, per axis.
inline constexpr std::int64_t kMinBrick = -1048576;
inline constexpr std::int64_t kMaxBrick = 1048575;

using CellMask = std::array<std::uint64_t, 8>;

struct BrickKey {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  friend bool operator==(const BrickKey&, const BrickKey&) = default;
};

// z, then y, then x, ascending.
struct BrickKeyLess {
  bool operator()(const BrickKey& a, const BrickKey& b) const {
    if (a.z != b.z) return a.z < b.z;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
  }
};

struct Brick {
  CellMask open{};
  std::vector<std::int64_t> mass;  // slot * 512 + cell
  std::vector<std::int64_t> heat;
  std::vector<std::int64_t> next_mass;
  std::vector<std::int64_t> next_heat;
  std::vector<std::uint16_t> movers;
  std::vector<std::uint32_t> shares;  // six per mover, in face order
  CellMask claimed{};
  CellMask gas{};
  std::uint8_t has_gas = 0;
  std::uint8_t initialised = 0;
};

class AirStore {
 public:
  std::vector<std::uint16_t> gases;  // matter index per slot; kNoIndex while the matter is gone
  std::map<BrickKey, Brick, BrickKeyLess> bricks;
  // Name hash per slot and the matter-table generation `gases` was found in: a reload that
  // moves or drops a matter is followed by FollowTable.
  std::vector<std::uint64_t> keys;
  std::int32_t table_generation = 0;
};

// Finds every slot's matter again by its name hash when the table's generation changed. A
// slot whose matter the table lacks gets kNoIndex: its gas stays untouched until a table
// names it again.
void FollowTable(AirStore& store, const MatterTable& table);

struct AirStepParams {
  double step_s = 0.125;
  double open_air_c = 15;
  double wind_x_m_s = 0;
  double wind_z_m_s = 0;
  std::int16_t ambient = -1;
  double gas_density_ref_c = 20;
  double diffusion_m2_s = 0.4;
  double rise_gain_m_s = 6;
  double rise_max_m_s = 3;
  double push_gain = 1;
  double cool_per_s = 0.05;
  double max_out = 0.5;
  std::int64_t trace_mg = 1000;
  std::int64_t ceiling_mm = 800000;
  std::int64_t max_cells = 1024;
  AirStores stores;
  std::uint32_t tick = 0;
};

// Heat content, J/kg, of `matter` at `t_c` from absolute zero in the solid phase.
double HeatContent(const MatterRecord& matter, double t_c);

// Files released records into cells (sorted by GasTransferLess); refused ones go to the
// outbox with from and to exchanged.
void Intake(AirStore& store, std::vector<GasTransfer> records, const MatterTable& table, const Source* source,
            double open_air_c, std::vector<GasTransfer>& outbox);
// Samples which cells of a brick gas may occupy.
void SetUpBrick(Brick& brick, const BrickKey& key, const MatterTable& table, const Source* source,
                double open_air_c);
// Grows mass and heat to (slots x 512) entries.
void SizeBrick(const AirStore& store, Brick& brick);

// One air step over the cells; appends its records, sorted, to the outbox.
void UpdateCells(AirStore& store, const MatterTable& table, const Source* source, const AirStepParams& params,
                 std::vector<GasTransfer>& outbox);

// The saved form: a header (key 0), one record per brick with gas (packed key + 1).
std::uint64_t PackBrickKey(const BrickKey& key);
BrickKey UnpackBrickKey(std::uint64_t key);
void SaveCells(const AirStore& store, const MatterTable& table, std::vector<serialize::StateChunk>& records);
// False (and an empty store) when the records are malformed or name a matter the table lacks.
bool RestoreCells(AirStore& store, const MatterTable& table, std::span<const serialize::StateChunk> records);

}  // namespace kemlin::matter::air
