#include <algorithm>
#include <utility>

#include "engine/matter/rigid/api/rigid_store.h"

namespace kemlin::matter::rigid {

RigidStore::RigidStore(RigidStore&& other) noexcept
    : bricks(std::move(other.bricks)),
      changed(std::move(other.changed)),
      pending(std::move(other.pending)),
      revision(std::exchange(other.revision, 0)),
      ambient_c(std::exchange(other.ambient_c, 0.0f)) {
  other.bricks.clear();
  other.changed.clear();
  other.pending.clear();
}

RigidStore& RigidStore::operator=(RigidStore&& other) noexcept {
  if (this == &other) return *this;
  bricks = std::move(other.bricks);
  changed = std::move(other.changed);
  pending = std::move(other.pending);
  revision = std::exchange(other.revision, 0);
  ambient_c = std::exchange(other.ambient_c, 0.0f);
  other.bricks.clear();
  other.changed.clear();
  other.pending.clear();
  return *this;
}

std::size_t LowerBrick(const std::vector<Brick>& bricks, const BrickCoord& coord) {
  const auto it = std::lower_bound(bricks.begin(), bricks.end(), coord,
                                   [](const Brick& b, const BrickCoord& c) { return BrickBefore(b.coord(), c); });
  return static_cast<std::size_t>(it - bricks.begin());
}

GroundCell CellsAt(const RigidStore& store, std::int32_t x, std::int32_t y, std::int32_t z) {
  const BrickCoord b = BrickOfCell(x, y, z);
  const std::size_t at = LowerBrick(store.bricks, b);
  if (at < store.bricks.size() && store.bricks[at].coord() == b) {
    const Brick& brick = store.bricks[at];
    return brick.palette[brick.cells[static_cast<std::size_t>(SlotOf(x, y, z))]];
  }
  return NaturalCell();
}

namespace {

// The brick holding the cell, inserted when missing.
Brick& BrickFor(RigidStore& store, const BrickCoord& b) {
  const std::size_t at = LowerBrick(store.bricks, b);
  if (at < store.bricks.size() && store.bricks[at].coord() == b) return store.bricks[at];
  Brick brick;
  brick.x = b.x;
  brick.y = b.y;
  brick.z = b.z;
  return *store.bricks.insert(store.bricks.begin() + static_cast<std::ptrdiff_t>(at), std::move(brick));
}

}  // namespace

std::uint16_t SetCell(RigidStore& store, std::int32_t x, std::int32_t y, std::int32_t z, const GroundCell& record) {
  const BrickCoord b = BrickOfCell(x, y, z);
  const GroundCell stored = record.natural != 0 ? NaturalCell() : record;
  if (stored.natural != 0) {
    const std::size_t at = LowerBrick(store.bricks, b);
    if (at == store.bricks.size() || !(store.bricks[at].coord() == b)) return 0;
  }
  const auto slot = static_cast<std::size_t>(SlotOf(x, y, z));
  Brick* brick = &BrickFor(store, b);
  for (std::size_t i = 0; i < brick->palette.size(); ++i) {
    if (brick->palette[i] == stored) {
      brick->cells[slot] = static_cast<std::uint16_t>(i);
      return static_cast<std::uint16_t>(i);
    }
  }
  if (brick->palette.size() >= kMaxPalette) {
    Compact(store);
    brick = &BrickFor(store, b);
  }
  brick->palette.push_back(stored);
  const auto index = static_cast<std::uint16_t>(brick->palette.size() - 1);
  brick->cells[slot] = index;
  return index;
}

void Compact(RigidStore& store) {
  std::vector<std::int32_t> renumber;
  std::vector<GroundCell> palette;
  for (Brick& brick : store.bricks) {
    renumber.assign(brick.palette.size(), -1);
    renumber[0] = 0;
    palette.clear();
    palette.push_back(NaturalCell());
    for (std::uint16_t& cell : brick.cells) {
      std::int32_t& to = renumber[cell];
      if (to < 0) {
        to = static_cast<std::int32_t>(palette.size());
        palette.push_back(brick.palette[cell]);
      }
      cell = static_cast<std::uint16_t>(to);
    }
    brick.palette.swap(palette);
  }
  std::erase_if(store.bricks, [](const Brick& brick) { return brick.palette.size() == 1; });
}

void MarkChanged(RigidStore& store, const std::vector<BrickCoord>& coords) {
  if (coords.empty()) return;
  store.changed.insert(store.changed.end(), coords.begin(), coords.end());
  std::sort(store.changed.begin(), store.changed.end(),
            [](const BrickCoord& a, const BrickCoord& b) { return BrickBefore(a, b); });
  store.changed.erase(std::unique(store.changed.begin(), store.changed.end()), store.changed.end());
}

}  // namespace kemlin::matter::rigid
