#pragma once

// The hydrology module: the island's basin seed from the world generator, the weather's
// water rates, and the cooked terrain's ground for the liquid tiles. It keeps no saved
// state; everything it writes is derived again after a restore.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/ecs/api/world_types.h"
#include "engine/env/api/env.h"
#include "engine/matter/flow/api/basin_seed.h"
#include "engine/matter/flow/api/inputs.h"
#include "engine/matter/flow/api/liquid_step.h"
#include "engine/tiles/api/tile_field.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::hydrology {

struct HydrologySettings {
  float downpour_mm_per_h = 50.0f;
  float runoff = 0.3f;
  float evaporation_mm_per_day = 4.0f;
  float infiltration_mm_per_day = 1.0f;
  std::int32_t ground_tiles_per_tick = 2;
};

// The tuning file in force (the built-in default until a file is applied).
HydrologySettings CurrentHydrologySettings();

// The island's basin seed for a world seed, or null (another generator version, silently;
// a tree that breaks a seed rule, with one error line). Any thread; no world state.
std::shared_ptr<const matter::flow::BasinSeed> ConvertedBasins(const worldgen::TerrainGenerator& generator,
                                                               const ecs::WorldSeed& world_seed);

// Rain, evaporation and infiltration in um per simulated second; no weather gives 0s, no
// clock a time scale of 1, a paused clock 0.
matter::flow::LiquidWeather WeatherRates(const HydrologySettings& settings, const env::WeatherState* weather,
                                         const env::WorldClock* clock);

// Appends the 1024 one-metre columns of a 32 m tile from the cooked chunk holding it.
void AppendTilePatches(tiles::TileCoord tile, const worldgen::TerrainChunkData& chunk,
                       std::vector<matter::flow::GroundPatch>& out);

// Answers at most `budget` requests in list order; a request whose chunk `find` does not
// give (not loaded) is skipped and costs nothing. Returns the number answered.
using FindChunk = std::function<const worldgen::TerrainChunkData*(std::int32_t cx, std::int32_t cz)>;
std::int32_t AnswerGroundRequests(const std::vector<tiles::TileCoord>& requests, const FindChunk& find,
                                  std::int32_t budget, std::vector<matter::flow::GroundPatch>& out);

// "HydrologyBasins", "HydrologyGround" and "HydrologyWeather", all PostSim.
class Hydrology {
 public:
  explicit Hydrology(kecs::world& world);
};

}  // namespace kemlin::hydrology
