#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/flow_routing.h"
#include "game/worldgen/api/terrain_generator.h"
#include "game/worldgen/internal/worldgen_generated.h"
#include "libs/knoise/api/knoise.h"

namespace kemlin::worldgen {
namespace {

constexpr std::int32_t kLimitCm = 8000;
constexpr double kIncisionTolerance = 0.000005;  // m: below it a cell counts as under a filled depression

std::int32_t ClampCm(double rounded) {
  return static_cast<std::int32_t>(std::clamp(rounded, static_cast<double>(-kLimitCm), static_cast<double>(kLimitCm)));
}

double StepLength(std::int32_t direction) { return direction < 4 ? 16.0 : kDiagonalLength; }
double InverseStepLength(std::int32_t direction) { return direction < 4 ? kInverseAxisLength : kInverseDiagonalLength; }

template <typename T>
void Feed(XXH3_state_t* state, const std::vector<T>& values) {
  XXH3_64bits_update(state, values.data(), values.size() * sizeof(T));
}

void FeedWords(XXH3_state_t* state, std::initializer_list<std::int64_t> words) {
  for (const std::int64_t w : words) XXH3_64bits_update(state, &w, sizeof w);
}

struct StateDeleter {
  void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};

}  // namespace

double RoundHalfAway(double v) { return v >= 0 ? std::floor(v + 0.5) : -std::floor(0.5 - v); }

std::uint64_t ErosionMap::ContentHash() const {
  const std::unique_ptr<XXH3_state_t, StateDeleter> state(XXH3_createState());
  XXH3_64bits_reset(state.get());
  Feed(state.get(), height_delta_cm);
  Feed(state.get(), water_level_cm);
  Feed(state.get(), flow_cm_s);
  Feed(state.get(), water_kind);
  Feed(state.get(), drainage.ground_cm);
  Feed(state.get(), drainage.filled_cm);
  Feed(state.get(), drainage.receiver);
  Feed(state.get(), drainage.flood_order);
  Feed(state.get(), drainage.catchment_m2);
  Feed(state.get(), drainage.cell_basin);
  for (const Basin& b : drainage.basins) {
    FeedWords(state.get(), {b.parent, b.overflow, b.downstream, b.spill_cm, b.floor_cm, b.outlet_cell, b.capacity_ml,
                            b.area_m2, b.first_stage, b.stage_count, 0});
  }
  for (const BasinStage& s : drainage.stages) FeedWords(state.get(), {s.level_cm, s.volume_ml, s.area_m2});
  return XXH3_64bits_digest(state.get());
}

void ErodeTerrain(ErosionMap& map, const ErosionSettings& settings, std::span<const float> noise,
                  std::span<const std::int32_t> relief_cm) {
  constexpr std::int32_t n = kErosionGridSize;
  constexpr auto cells = static_cast<std::size_t>(kErosionCells);
  const double sea = settings.sea_level_cm() * 0.01;

  // Island shaping: past the coast the ground blends smoothly into the ocean floor.
  std::vector<double> heights(cells);
  {
    const double wobble = settings.coast_wobble_m();
    const double inner = settings.coast_inner_m();
    double width = static_cast<double>(settings.coast_outer_m()) - inner;
    if (width < 2) width = 1;
    const double ocean_floor = settings.ocean_floor_cm() * 0.01;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = 0; j < n; ++j) {
        const std::size_t k = static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j);
        const double x = -4096.0 + 16.0 * j;
        const double z = -4096.0 + 16.0 * i;
        const double r = std::sqrt(x * x + z * z);
        const double nv = std::clamp(static_cast<double>(noise[k]), -1.0, 1.0);
        const double d = r - wobble * nv - inner;
        const double t = std::clamp(d / width, 0.0, 1.0);
        const double s = t * t * (3 - 2 * t);
        heights[k] = s * ocean_floor + (1 - s) * (relief_cm[k] * 0.01);
      }
    }
  }

  FlowRouting routing;
  std::vector<double> diffused(cells);
  const double erodibility = settings.erodibility();
  const double diffusion = std::clamp(static_cast<double>(settings.diffusion()), 0.0, 0.24);
  for (std::int32_t pass = 0; pass < settings.erosion_passes(); ++pass) {
    RouteFlow(heights, sea, routing);
    // Receivers come first in flood order, so the implicit update reads finished heights.
    for (const std::uint32_t c : routing.flood_order) {
      const std::int32_t r = routing.receiver[c];
      if (r == static_cast<std::int32_t>(c)) continue;
      const double m = heights[c];
      if (routing.filled[c] > m + kIncisionTolerance) continue;
      const auto ru = static_cast<std::size_t>(r);
      const double base = heights[ru] + kIncisionTolerance < routing.filled[ru] ? routing.filled[ru] : heights[ru];
      if (base >= m) continue;
      const double q = std::sqrt(routing.area[c]) * erodibility / StepLength(routing.direction[c]);
      heights[c] = (m + base * q) / (q + 1);
    }
    diffused = heights;
    for (std::int32_t i = 1; i < n - 1; ++i) {
      for (std::int32_t j = 1; j < n - 1; ++j) {
        const std::size_t c = static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j);
        const double p = heights[c];
        if (!(p > sea)) continue;
        diffused[c] = ((((heights[c - 1] + heights[c + 1]) + heights[c - n]) + heights[c + n]) + (-4) * p) * diffusion + p;
      }
    }
    heights.swap(diffused);
  }
  RouteFlow(heights, sea, routing);

  // Water kinds, river beds and surfaces.
  std::vector<double> bed = heights;
  std::vector<double> surface(cells, 0.0);
  map.water_kind.assign(cells, static_cast<std::uint8_t>(WaterKind::kDry));
  map.flow_cm_s.assign(2 * cells, 0);
  const double lake_threshold = settings.lake_depth_cm() * 0.01;
  const double river_area = settings.river_area_m2();
  const double depth_factor = settings.river_depth_factor();
  const double depth_max = settings.river_depth_max_cm();
  const double depth_min = settings.river_depth_min_cm();
  const double drop = settings.river_drop_cm();
  for (std::size_t k = 0; k < cells; ++k) {
    const double h = heights[k];
    if (sea >= h) {
      map.water_kind[k] = static_cast<std::uint8_t>(WaterKind::kSea);
      surface[k] = sea;
    } else if (routing.filled[k] - h > lake_threshold) {
      map.water_kind[k] = static_cast<std::uint8_t>(WaterKind::kLake);
      surface[k] = routing.filled[k];
    } else if (routing.area[k] >= river_area && routing.receiver[k] != static_cast<std::int32_t>(k)) {
      map.water_kind[k] = static_cast<std::uint8_t>(WaterKind::kRiver);
      const double c = depth_factor * std::sqrt(std::sqrt(routing.area[k]));
      const double depth = c > depth_max ? depth_max : std::max(depth_min, c);
      surface[k] = h - drop * 0.01;
      bed[k] = h - depth * 0.01;
      const std::int32_t d = routing.direction[k];
      const double slope = std::max(0.0, h - heights[static_cast<std::size_t>(routing.receiver[k])]) / StepLength(d);
      const double v = std::sqrt(depth * 0.01 * slope);
      const double speed = 30 * v > 3 ? 3 : std::max(0.1, 30 * v);
      const double inverse = InverseStepLength(d);
      map.flow_cm_s[2 * k] =
          static_cast<std::int16_t>(ClampCm(RoundHalfAway(kDirectionDx[d] * speed * 16 * inverse * 100)));
      map.flow_cm_s[2 * k + 1] =
          static_cast<std::int16_t>(ClampCm(RoundHalfAway(kDirectionDz[d] * speed * 16 * inverse * 100)));
    }
  }

  const ErosionGrid grid;
  map.height_delta_cm.assign(cells + 1, 0);
  map.water_level_cm.assign(cells, 0);
  for (std::size_t k = 0; k < cells; ++k) {
    map.height_delta_cm[k] = ClampCm(RoundHalfAway((relief_cm[k] * (-0.01) + bed[k]) * 100));
    double f = surface[k];
    if (map.water_kind[k] == static_cast<std::uint8_t>(WaterKind::kDry)) {
      // Ground water stands at a neighbouring surface, at most 10 cm under the ground.
      f = bed[k] - 2;
      const double cap = bed[k] - 0.1;
      for (int d = 0; d < 8; ++d) {
        const std::int32_t nb = grid.Neighbour(static_cast<std::int32_t>(k), d);
        if (nb < 0 || map.water_kind[static_cast<std::size_t>(nb)] == static_cast<std::uint8_t>(WaterKind::kDry)) continue;
        f = std::max(f, std::min(cap, surface[static_cast<std::size_t>(nb)]));
      }
    }
    map.water_level_cm[k] = ClampCm(RoundHalfAway(f * 100));
  }
  map.height_delta_cm[cells] = settings.ocean_floor_cm();

  std::vector<std::int32_t> ground(cells);
  for (std::size_t k = 0; k < cells; ++k) ground[k] = relief_cm[k] + map.height_delta_cm[k];
  BasinAnalysisParams params;
  params.sea_level_cm = settings.sea_level_cm();
  // Saturated so that an enormous setting cannot overflow the conversion.
  const double least_volume = std::trunc(static_cast<double>(settings.basin_volume_m3()) * 1'000'000);
  params.least_volume_ml = least_volume >= 9.2e18    ? std::numeric_limits<std::int64_t>::max()
                           : least_volume <= -9.2e18 ? std::numeric_limits<std::int64_t>::min()
                           : std::isnan(least_volume) ? 0
                                                      : static_cast<std::int64_t>(least_volume);
  params.least_depth_cm = std::max(settings.basin_depth_cm(), 1);
  AnalyseBasins(map.drainage, ground, params);

  map.sea_level_cm = settings.sea_level_cm();
  map.content_hash = map.ContentHash();
}

ErosionMap& ComputeErosionMap(ErosionMap& map, const TerrainGenerator& generator, const ecs::WorldSeed& world_seed) {
  const TerrainParams params = generator.Params(world_seed);
  std::vector<float> noise(static_cast<std::size_t>(kErosionCells));
  generator.Noise().GenUniformGrid2D(noise.data(), -4096.0f, -4096.0f, kErosionGridSize, kErosionGridSize, 16.0f, 16.0f,
                                     params.noise_seed);
  std::vector<std::int32_t> relief(noise.size());
  for (std::size_t k = 0; k < noise.size(); ++k) {
    double scaled = RoundHalfAway(static_cast<double>(noise[k]) * params.height_scale_cm);
    if (!std::isfinite(scaled) || scaled < INT32_MIN || scaled > INT32_MAX) scaled = 0;
    relief[k] = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(static_cast<std::int64_t>(params.base_height_cm) + static_cast<std::int64_t>(scaled),
                                 INT32_MIN, INT32_MAX));
  }
  ErodeTerrain(map, *generator.Root().erosion(), noise, relief);
  return map;
}

}  // namespace kemlin::worldgen
