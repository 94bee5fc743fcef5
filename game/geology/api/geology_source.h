#pragma once

// Geology as the world's matter source: what lies at a point in world millimetres, from the
// compiled rules over the terrain's ground. A source is immutable once built and may be
// sampled from any number of threads at once.
//
// The geology module binds the current source's raw pointer into kemlin::matter::SourceRef
// and keeps a replaced source alive one rebinding longer. Readers use that pointer only
// within their own system run and never hand it to work that outlives the run.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/ecs/api/world_types.h"
#include "engine/matter/api/source.h"
#include "game/geology/api/geology_kernels.h"
#include "game/geology/api/geology_table.h"

namespace kemlin::worldgen {
class TerrainGenerator;
}

namespace kemlin::geology {

// The ground of one column.
struct GroundSample {
  float heightM = 0;  // terrain height, m
  float slope = 0;    // gradient magnitude, m per m
  bool underWater = false;
  float waterM = 0;   // water surface height, m
};

// Where the ground lies: the source asks it for the column of each point.
class Ground {
 public:
  virtual ~Ground() = default;
  virtual GroundSample Sample(std::int64_t x_mm, std::int64_t z_mm) const = 0;
  // Changes whenever the ground that Sample describes changes.
  virtual std::uint64_t Hash() const = 0;
};

// The ground of the terrain generator for a world seed (heights from SampleGround, slope by a
// central difference over 2 m).
std::unique_ptr<Ground> MakeWorldgenGround(std::shared_ptr<const worldgen::TerrainGenerator> generator,
                                           const ecs::WorldSeed& world_seed);

// Geology row index -> the matter table's index (0xFFFF none).
using RowMatterMap = std::array<std::uint16_t, kMaxRows>;

class GeologySource final : public matter::Source {
 public:
  GeologySource(GeologyTable rules, const GeologySeeds& seeds, const RowMatterMap& map, std::unique_ptr<Ground> ground);

  // Up to four matters with their shares in 1/32768; above the ground the water of a lake
  // or river under its surface, else the dry pore filler (air).
  matter::MatterMix Sample(std::int64_t x_mm, std::int64_t y_mm, std::int64_t z_mm) const override;

  const GeologyTable& Rules() const { return rules_; }
  const GeologySeeds& Seeds() const { return seeds_; }

 private:
  std::uint16_t MatterOf(std::uint16_t row) const { return row < map_.size() ? map_[row] : kNoRow; }

  const GeologyTable rules_;
  const GeologySeeds seeds_;
  const RowMatterMap map_;
  const std::unique_ptr<const Ground> ground_;
};

}  // namespace kemlin::geology
