#pragma once

// Digging and roof collapse over the rigid store: the edit context every cell read and
// write of one dig (or one carried-over collapse run) goes through, the solid test, the
// rigid tuning (rigid.json) and the dig and collapse operations.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/matter/api/matter_table.h"
#include "engine/matter/api/source.h"
#include "engine/matter/rigid/api/rigid_store.h"

namespace kecs {
class world;
}

namespace kemlin::matter::rigid {

// The values of rigid.json.
struct RigidTuning {
  float ambient_c = 15.0f;
  float gravity_m_s2 = 9.81f;
  float mass_tensile_ratio = 0.0005f;
  std::int32_t max_roof_cells = 16;
  std::int32_t max_span_cells = 64;
  std::int32_t max_fall_cells = 64;
  std::int32_t max_collapse_passes = 32;
  std::uint32_t max_dig_cells = 4096;
  std::uint32_t max_fallen_cells = 4096;
  std::int32_t collapse_reach_cells = 8;
};

inline constexpr const char* kRigidJson = "engine/matter/rigid/internal/rigid.json";

// The current rigid.json (the last accepted file, else the built-in default).
RigidTuning ReadRigidTuning();
// The apply step registered for rigid.json: "" when accepted, else "empty file" or "not a
// valid buffer of the schema"; a refused buffer leaves the tuning as it was.
std::string ApplyRigidTuning(kecs::world& world, std::span<const std::byte> bytes);

// Bits 0-20 x, 21-41 z, 42-62 y, each v + 2^20 modulo 2^21. Also the snapshot's brick keys.
constexpr std::uint64_t PackCellKey(std::int32_t x, std::int32_t y, std::int32_t z) {
  auto field = [](std::int32_t v) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) & 0x1FFFFFu) ^ 0x100000u;
  };
  return field(x) | (field(z) << 21) | (field(y) << 42);
}

// Specific heat content (J/kg from absolute zero) of a matter at `temperature_c`.
double HeatAt(const MatterRecord& matter, double temperature_c);
// True when some part of the cell is solid at the temperature; parts whose matter lies
// outside the table are skipped.
bool IsSolidAt(const MatterTable& matters, const GroundCell& cell, float temperature_c);

struct CollapseResult {
  std::int32_t fallen = 0;
  std::int32_t passes = 0;
  bool done = true;
  std::vector<BrickCoord> touched;  // RunCollapse only
};

struct DigPart {
  std::uint16_t matter = kNoMatter;
  std::uint8_t phase = 0;
  std::int64_t mass_mg = 0;
  friend bool operator==(const DigPart&, const DigPart&) = default;
};

struct DigResult {
  std::vector<DigPart> parts;  // by matter, then phase; each mass > 0
  std::uint32_t cells = 0;
  CollapseResult collapse;
  std::vector<BrickCoord> touched;
};

// What a dig asks for (the fields of DigRequest it reads).
struct DigAsk {
  std::int64_t x_mm = 0;
  std::int64_t y_mm = 0;
  std::int64_t z_mm = 0;
  std::uint32_t radius_mm = 0;
  float max_hardness_mohs = 0;
};

// Cells by PackCellKey: open addressing over a power-of-two table (a packed key never has
// bit 63 set, so the all-ones word marks a free slot).
class CellCache {
 public:
  const GroundCell* Find(std::uint64_t key) const;
  void Put(std::uint64_t key, const GroundCell& cell);
  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};
  std::size_t Slot(std::uint64_t key) const;
  void Grow();
  std::vector<std::uint64_t> keys_;
  std::vector<GroundCell> cells_;
  std::size_t size_ = 0;
  int shift_ = 64;
};

// One dig or one carried-over collapse run: caches every cell it reads (sampling the source
// for natural ground once), writes through to the store at once.
class GroundEdit {
 public:
  GroundEdit(RigidStore& store, const Source* source, const MatterTable& matters, float ambient_c);

  GroundCell Look(std::int32_t x, std::int32_t y, std::int32_t z);
  void Write(std::int32_t x, std::int32_t y, std::int32_t z, const GroundCell& cell);
  // Phase (0 solid, 1 liquid, 2 gas) of a table matter at the edit's temperature; 0xFF
  // for an index outside the table.
  std::uint8_t PhaseOf(std::uint16_t matter);
  bool Solid(const GroundCell& cell);

  RigidStore& store;
  const Source* source;
  const MatterTable& matters;
  float ambient_c;
  CellCache cache;
  std::unordered_map<std::uint64_t, std::int32_t> spans;
  std::vector<BrickCoord> touched;  // bricks written, in write order (a run of one brick listed once)

 private:
  std::vector<std::uint8_t> phases_;  // per matter, 0xFE until asked
};

DigResult Dig(GroundEdit& edit, const RigidTuning& tuning, const DigAsk& request);

CollapseResult Collapse(GroundEdit& edit, const RigidTuning& tuning, const CollapseBox& box);
CollapseResult RunCollapse(RigidStore& store, const Source* source, const MatterTable& matters,
                           const RigidTuning& tuning, const CollapseBox& box);
// Width in cells of the void through `s` along x (axis 0) or z (axis 1), at most
// max(1, limit); memoised in the edit's spans.
std::int32_t VoidSpan(GroundEdit& edit, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t axis,
                      std::int32_t limit);

// Sorted in brick order without duplicates.
std::vector<BrickCoord> SortedBricks(std::vector<BrickCoord> coords);

}  // namespace kemlin::matter::rigid
