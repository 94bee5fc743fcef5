#include <algorithm>

#include "game/water/api/water_producer.h"
#include "game/worldgen/api/erosion_map.h"

namespace kemlin::game_water {

std::shared_ptr<water::WaterGrid> BuildWaterGrid(const worldgen::TerrainGenerator& generator,
                                                 const ecs::WorldSeed& world_seed) {
  const auto map = generator.ErosionMapFor(world_seed);
  if (map == nullptr) return nullptr;
  constexpr std::size_t kCount = std::size_t{kGridSize} * kGridSize;
  const std::vector<worldgen::GroundSample> samples = generator.SampleGroundGrid(world_seed);
  if (samples.size() != kCount) return nullptr;

  auto grid = std::make_shared<water::WaterGrid>();
  grid->origin_x = kGridOrigin;
  grid->origin_z = kGridOrigin;
  grid->cell = kGridCell;
  grid->size_x = kGridSize;
  grid->size_z = kGridSize;
  grid->surface.resize(kCount);
  grid->depth.resize(kCount);
  grid->flow.resize(kCount);
  grid->liquid_index.resize(kCount);
  grid->liquids = {0};
  std::vector<std::uint64_t>& liquids = grid->liquids;
  // The palette is tiny (one entry past "none" with the built-in data): remember the last hit.
  std::uint64_t last_liquid = 0;
  std::uint8_t last_index = 0;
  for (std::size_t n = 0; n < kCount; ++n) {
    const worldgen::GroundSample& s = samples[n];
    grid->surface[n] = static_cast<float>(s.water_level_cm) * 0.01f;
    const std::int32_t above = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.water_level_cm) -
                                                         static_cast<std::uint32_t>(s.ground_cm));
    grid->depth[n] = above > 0 ? static_cast<float>(above) * 0.01f : 0.0f;
    grid->flow[n] = {s.flow[0], s.flow[1]};
    if (s.matter != last_liquid) {
      const auto found = std::find(liquids.begin(), liquids.end(), s.matter);
      std::uint8_t index = 0;
      if (found != liquids.end()) {
        index = static_cast<std::uint8_t>(found - liquids.begin());
      } else if (liquids.size() < 256) {
        liquids.push_back(s.matter);
        index = static_cast<std::uint8_t>(liquids.size() - 1);
      }
      last_liquid = s.matter;
      last_index = index;
    }
    grid->liquid_index[n] = s.matter == 0 ? 0 : last_index;
  }

  const float sea = static_cast<float>(map->sea_level_cm) * 0.01f;
  const float far = static_cast<float>(map->height_delta_cm.back()) * 0.01f;
  if (sea > far) {
    const worldgen::GroundSample outside = generator.SampleGround(world_seed, 10'000'000.0, 10'000'000.0);
    grid->outside = {outside.matter, sea, sea - far, 0.0f, 0.0f};
  } else {
    grid->outside = {0, sea, 0.0f, 0.0f, 0.0f};
  }
  grid->source_hash = map->content_hash;
  return grid;
}

}  // namespace kemlin::game_water
