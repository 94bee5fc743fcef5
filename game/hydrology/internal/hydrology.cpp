#include <algorithm>
#include <cmath>

#include "engine/log/api/log.h"
#include "game/hydrology/api/basins.h"
#include "game/hydrology/api/hydrology.h"
#include "game/hydrology/internal/tuning_data_file.h"
#include "game/worldgen/api/erosion_map.h"

namespace kemlin::hydrology {
namespace {

// Half up, kept to 0 .. 1e9 so that no tuning or weather value gives a negative rate.
std::int32_t Rate(double um_s) {
  const double rounded = std::floor(um_s + 0.5);
  if (!(rounded > 0)) return 0;  // NaN as well
  return static_cast<std::int32_t>(std::min(rounded, 1'000'000'000.0));
}

float Clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

std::int32_t FloorHalf(std::int32_t v) { return v >= 0 ? v / 2 : -((-(v + 1)) / 2) - 1; }

}  // namespace

HydrologySettings CurrentHydrologySettings() {
  const config::HydrologyTuning& t = *HydrologyTuningData();
  return HydrologySettings{t.downpour_mm_per_h(), t.runoff(), t.evaporation_mm_per_day(), t.infiltration_mm_per_day(),
                           t.ground_tiles_per_tick()};
}

std::shared_ptr<const matter::flow::BasinSeed> ConvertedBasins(const worldgen::TerrainGenerator& generator,
                                                               const ecs::WorldSeed& world_seed) {
  const auto map = generator.ErosionMapFor(world_seed);
  if (map == nullptr) return nullptr;
  ConvertedSeed converted = SeedFromDrainage(map->drainage);
  if (converted.seed == nullptr) {
    KEMLIN_LOG_ERROR("hydrology: the island's drainage tree is not a valid basin seed ({}); no basins",
                     converted.refused);
  }
  return std::move(converted.seed);
}

matter::flow::LiquidWeather WeatherRates(const HydrologySettings& settings, const env::WeatherState* weather,
                                         const env::WorldClock* clock) {
  matter::flow::LiquidWeather out;
  float s = 1.0f;
  if (clock != nullptr) s = clock->paused ? 0.0f : clock->time_scale;
  if (!(s > 0.0f)) s = 0.0f;
  if (weather == nullptr) return out;
  float rain = Clamp01(weather->precipitation_rate) * (1.0f - Clamp01(weather->precipitation_frozen)) *
               settings.downpour_mm_per_h;
  if (!(settings.runoff > 1.0f)) rain *= std::max(0.0f, settings.runoff);
  const double scale = static_cast<double>(s);
  out.rain_um_s = Rate(static_cast<double>(rain) * 1000.0 / 3600.0 * scale);
  out.evaporation_um_s =
      rain > 0.0f ? 0 : Rate(static_cast<double>(settings.evaporation_mm_per_day) * 1000.0 / 86400.0 * scale);
  out.infiltration_um_s = Rate(static_cast<double>(settings.infiltration_mm_per_day) * 1000.0 / 86400.0 * scale);
  return out;
}

void AppendTilePatches(tiles::TileCoord tile, const worldgen::TerrainChunkData& chunk,
                       std::vector<matter::flow::GroundPatch>& out) {
  const std::int64_t cx = FloorHalf(tile.x), cz = FloorHalf(tile.y);
  const std::int64_t ox = 32 * std::int64_t{tile.x} - 64 * cx, oz = 32 * std::int64_t{tile.y} - 64 * cz;
  if (out.capacity() - out.size() < 1024) out.reserve(out.size() + 1024);
  const auto h = [&](std::int64_t r, std::int64_t c) { return std::int64_t{chunk.heights[c + 65 * r]}; };
  for (std::int64_t i = 0; i < 32; ++i) {
    for (std::int64_t j = 0; j < 32; ++j) {
      const std::int64_t sum =
          10 * (h(oz + i, ox + j) + h(oz + i + 1, ox + j) + h(oz + i, ox + j + 1) + h(oz + i + 1, ox + j + 1));
      const std::int64_t ground = sum >= 0 ? sum / 4 : -((-sum + 3) / 4);
      matter::flow::GroundPatch patch;
      // Requested tiles come from 32-bit cells, so their columns fit 32 bits.
      patch.x = static_cast<std::int32_t>(32 * std::int64_t{tile.x} + j);
      patch.z = static_cast<std::int32_t>(32 * std::int64_t{tile.y} + i);
      patch.span_count = 1;
      patch.spans[0] = {static_cast<std::int32_t>(ground), 2147483647};
      for (int k = 1; k < 4; ++k) patch.spans[k] = {0, 2147483647};
      out.push_back(patch);
    }
  }
}

std::int32_t AnswerGroundRequests(const std::vector<tiles::TileCoord>& requests, const FindChunk& find,
                                  std::int32_t budget, std::vector<matter::flow::GroundPatch>& out) {
  std::int32_t answered = 0;
  for (const tiles::TileCoord& tile : requests) {
    if (answered >= budget) break;
    const worldgen::TerrainChunkData* chunk = find(FloorHalf(tile.x), FloorHalf(tile.y));
    if (chunk == nullptr) continue;
    AppendTilePatches(tile, *chunk, out);
    ++answered;
  }
  return answered;
}

}  // namespace kemlin::hydrology
