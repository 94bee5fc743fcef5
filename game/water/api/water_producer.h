#pragma once

// The game's water producer: every set of the world seed builds the island's water grid
// (513 × 513 samples 16 m apart over ±4096 m) in the background job "water field", and
// "WaterFieldLand" publishes it in WaterField at the next PreSim.

#include <memory>

#include "engine/ecs/api/world_types.h"
#include "engine/water/api/water_field.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::game_water {

inline constexpr std::uint32_t kGridSize = 513;
inline constexpr double kGridOrigin = -4096.0;
inline constexpr float kGridCell = 16.0f;

// The water grid of a world seed, or null (another generator version, no erosion map, a
// wrong number of ground samples). Any thread.
std::shared_ptr<water::WaterGrid> BuildWaterGrid(const worldgen::TerrainGenerator& generator,
                                                 const ecs::WorldSeed& world_seed);

class WaterProducer {
 public:
  explicit WaterProducer(kecs::world& world);
};

}  // namespace kemlin::game_water
