#pragma once

// The changed ground: 25 cm cells that differ from what the matter source generates, kept
// in bricks of 8 x 8 x 8 cells with a palette of distinct records each. Every cell no brick
// holds is natural (ask the source).

#include <array>
#include <cstdint>
#include <vector>

namespace kemlin::matter::rigid {

inline constexpr std::int32_t kCellMm = 250;
inline constexpr std::int32_t kBrickCells = 8;
inline constexpr std::int32_t kBrickSlots = 512;
inline constexpr std::uint16_t kNoMatter = 0xFFFF;
inline constexpr std::uint32_t kMaxPalette = 65536;

// One matter's share of a cell, in parts of 32768.
struct CellPart {
  std::uint16_t matter = kNoMatter;
  std::uint16_t share = 0;
  friend bool operator==(const CellPart&, const CellPart&) = default;
};

// What fills one cell. A natural cell says nothing of its own (the source is asked);
// otherwise `count` parts hold distinct matters whose shares sum to 32768, or none at all
// (dug out). Default: the empty record.
struct GroundCell {
  CellPart parts[4];
  std::uint8_t count = 0;
  std::uint8_t natural = 0;
  std::uint8_t loose = 0;
  friend bool operator==(const GroundCell&, const GroundCell&) = default;
};

inline constexpr GroundCell NaturalCell() {
  GroundCell cell;
  cell.natural = 1;
  return cell;
}
inline constexpr GroundCell EmptyCell() { return GroundCell{}; }

struct BrickCoord {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  friend bool operator==(const BrickCoord&, const BrickCoord&) = default;
};

// Brick order: y, then z, then x, each ascending.
inline bool BrickBefore(const BrickCoord& a, const BrickCoord& b) {
  if (a.y != b.y) return a.y < b.y;
  if (a.z != b.z) return a.z < b.z;
  return a.x < b.x;
}

struct Brick {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::vector<GroundCell> palette = std::vector<GroundCell>(1, NaturalCell());  // entry 0 is always natural
  std::array<std::uint16_t, kBrickSlots> cells{};  // palette index per slot

  BrickCoord coord() const { return {x, y, z}; }
};

// A collapse run that has not settled: cell bounds, both included.
struct CollapseBox {
  std::int32_t min_x = 0;
  std::int32_t min_y = 0;
  std::int32_t min_z = 0;
  std::int32_t max_x = 0;
  std::int32_t max_y = 0;
  std::int32_t max_z = 0;
  friend bool operator==(const CollapseBox&, const CollapseBox&) = default;
};

struct RigidStore {
  std::vector<Brick> bricks;         // brick order, unique coordinates
  std::vector<BrickCoord> changed;   // written since the last RigidClear (or by a restore)
  std::vector<CollapseBox> pending;  // collapse runs carried to the next tick
  std::uint64_t revision = 0;        // one more per tick with changes and per restore
  float ambient_c = 0;               // temperature at which readers judge cells solid

  RigidStore() = default;
  RigidStore(const RigidStore&) = default;
  RigidStore& operator=(const RigidStore&) = default;
  RigidStore(RigidStore&& other) noexcept;
  RigidStore& operator=(RigidStore&& other) noexcept;
};

// floor(c / 8) and c mod 8 (0 to 7, also for negative c).
constexpr std::int32_t BrickOf(std::int32_t cell) { return cell >> 3; }
constexpr std::int32_t InBrick(std::int32_t cell) { return cell & 7; }
constexpr std::int32_t SlotOf(std::int32_t x, std::int32_t y, std::int32_t z) {
  return InBrick(x) + 8 * InBrick(z) + 64 * InBrick(y);
}
constexpr BrickCoord BrickOfCell(std::int32_t x, std::int32_t y, std::int32_t z) {
  return {BrickOf(x), BrickOf(y), BrickOf(z)};
}

// The record at a cell; the natural record when no brick holds it.
GroundCell CellsAt(const RigidStore& store, std::int32_t x, std::int32_t y, std::int32_t z);
// Stores a record at a cell and returns its palette index; a natural record in a missing
// brick stores nothing. Leaves `changed` and `revision` alone.
std::uint16_t SetCell(RigidStore& store, std::int32_t x, std::int32_t y, std::int32_t z, const GroundCell& record);
// Palettes shrink to the entries in use (in order of first use), wholly natural bricks go.
void Compact(RigidStore& store);
// Merges brick coordinates into `changed` (sorted in brick order, no duplicates).
void MarkChanged(RigidStore& store, const std::vector<BrickCoord>& coords);

// Position of the first brick not before `coord` (binary search).
std::size_t LowerBrick(const std::vector<Brick>& bricks, const BrickCoord& coord);

}  // namespace kemlin::matter::rigid
