#pragma once

// The eroded island of one (generator, world seed): per-cell height corrections, water
// surfaces, river flows and water kinds on the 513 × 513 grid, the drainage tables and a
// content hash.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/ecs/api/world_types.h"
#include "game/worldgen/api/drainage.h"

namespace kemlin::worldgen {

class TerrainGenerator;
struct ErosionSettings;  // the definition's erosion table (internal/worldgen.fbs)

enum class WaterKind : std::uint8_t { kDry = 0, kSea = 1, kLake = 2, kRiver = 3 };

// Members are declared so that destruction takes the drainage tables first.
struct ErosionMap {
  std::vector<std::int32_t> height_delta_cm;  // 263,170: the last is the outside height
  std::vector<std::int32_t> water_level_cm;
  std::vector<std::int16_t> flow_cm_s;  // x then z per cell
  std::vector<std::uint8_t> water_kind;
  std::int32_t sea_level_cm = 0;
  DrainageTables drainage;
  std::uint64_t content_hash = 0;

  // XXH3-64 of every member but the sea level, in a fixed order.
  std::uint64_t ContentHash() const;
};

// Builds the map of `generator` for `world_seed` into `map` (given empty) and returns it.
ErosionMap& ComputeErosionMap(ErosionMap& map, const TerrainGenerator& generator, const ecs::WorldSeed& world_seed);

// The body: erodes the relief (cm) shaped by the noise values, both on the 513 × 513 grid.
void ErodeTerrain(ErosionMap& map, const ErosionSettings& settings, std::span<const float> noise,
                  std::span<const std::int32_t> relief_cm);

// Rounds half away from zero.
double RoundHalfAway(double v);

}  // namespace kemlin::worldgen
