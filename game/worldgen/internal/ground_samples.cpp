#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/matter/api/matter_table.h"
#include "game/worldgen/api/erosion_grid.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/ground_sample.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "game/worldgen/internal/worldgen_generated.h"
#include "libs/knoise/api/knoise.h"

namespace kemlin::worldgen {
namespace {

constexpr std::int32_t kN = kErosionGridSize;
constexpr std::size_t kOutside = static_cast<std::size_t>(kErosionCells);

// Clamped in double before converting, so that NaN, infinities and far values cannot
// reach an undefined conversion; NaN goes to `lo`.
std::int64_t ClampToInteger(double v, double lo, double hi) {
  if (!(v >= lo)) return static_cast<std::int64_t>(lo);
  return static_cast<std::int64_t>(std::min(v, hi));
}

std::int32_t NearestNode(double v) { return static_cast<std::int32_t>(ClampToInteger(std::floor((v + 4096.0) / 16.0 + 0.5), 0, 512)); }

bool Inside(std::int64_t v) { return v >= -4096 && v <= 4096; }

float Bilinear(const std::vector<std::int16_t>& flow, std::size_t component, std::int32_t cx, std::int32_t cz, double tx,
               double tz) {
  const auto at = [&](std::int32_t c, std::int32_t r) {
    return static_cast<double>(flow[2 * static_cast<std::size_t>(c + kN * r) + component]);
  };
  const double near_row = at(cx, cz) * (1 - tx) + at(cx + 1, cz) * tx;
  const double far_row = at(cx, cz + 1) * (1 - tx) + at(cx + 1, cz + 1) * tx;
  return static_cast<float>((near_row * (1 - tz) + far_row * tz) * 0.01);
}

ErosionBuildContext Context(const TerrainGenerator& generator, const ecs::WorldSeed& world_seed) {
  return ErosionBuildContext{&generator, world_seed};
}

}  // namespace

std::int32_t ReliefHeightCm(float noise, std::int32_t base_height_cm, std::int32_t height_scale_cm) {
  const double product = std::round(static_cast<double>(noise) * height_scale_cm);  // half away from zero
  std::int32_t scaled = 0;
  // 2^63 itself is out of range: the largest long rounds up to it as a double.
  constexpr double kLongEnd = -static_cast<double>(std::numeric_limits<long>::min());
  if (std::isfinite(product) && product >= -kLongEnd && product < kLongEnd) {
    scaled = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<long>(product)));
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base_height_cm) + static_cast<std::uint32_t>(scaled));
}

GroundSample FillGroundSample(const ErosionMap& map, const ErosionSettings& settings, std::int32_t ground_cm,
                              std::int32_t ix, std::int32_t iz, double x, double z) {
  GroundSample sample;
  sample.ground_cm = ground_cm;
  const std::int32_t w = SampleBSpline(map.water_level_cm, ix, iz);
  sample.water_level_cm = std::max(w, map.sea_level_cm);
  if (sample.water_level_cm <= ground_cm) return sample;

  const std::int32_t gx = NearestNode(x), gz = NearestNode(z);
  auto kind = WaterKind::kSea;
  if (w > map.sea_level_cm) {
    kind = WaterKind::kLake;
    for (std::int32_t r = gz - 1; r <= gz + 1; ++r) {
      for (std::int32_t c = gx - 1; c <= gx + 1; ++c) {
        const std::int32_t cc = std::clamp(c, 0, kN - 1), rr = std::clamp(r, 0, kN - 1);
        if (map.water_kind[static_cast<std::size_t>(cc + kN * rr)] == static_cast<std::uint8_t>(WaterKind::kRiver)) {
          kind = WaterKind::kRiver;
        }
      }
    }
  }
  sample.water = static_cast<std::uint8_t>(kind);
  const flatbuffers::String* name = kind == WaterKind::kSea    ? settings.sea_matter()
                                    : kind == WaterKind::kLake ? settings.lake_matter()
                                                               : settings.river_matter();
  sample.matter = matter::NameHash(name->string_view());

  const auto fraction = [](double v) {
    const double f = (v + 4096.0) / 16.0;
    return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 511.999999999);
  };
  const double fx = fraction(x), fz = fraction(z);
  const auto cx = static_cast<std::int32_t>(fx), cz = static_cast<std::int32_t>(fz);
  const double tx = fx - cx, tz = fz - cz;
  sample.flow[0] = Bilinear(map.flow_cm_s, 0, cx, cz, tx, tz);
  sample.flow[1] = Bilinear(map.flow_cm_s, 1, cx, cz, tx, tz);
  return sample;
}

std::shared_ptr<const ErosionMap> TerrainGenerator::ErosionMapFor(const ecs::WorldSeed& world_seed) const {
  if (!AcceptsWorld(world_seed)) return nullptr;
  return SharedErosionMap(Identity(), world_seed.seed, Context(*this, world_seed), ComputeErosionMap);
}

GroundSample TerrainGenerator::SampleGround(const ecs::WorldSeed& world_seed, double x, double z) const {
  const std::shared_ptr<const ErosionMap> map = ErosionMapFor(world_seed);
  if (map == nullptr) return GroundSample{};
  const TerrainParams params = Params(world_seed);
  constexpr double kLo = std::numeric_limits<std::int32_t>::min();
  constexpr double kHi = std::numeric_limits<std::int32_t>::max();
  // A point that is not finite or lies beyond 32 bits is outside the island.
  const bool representable = std::floor(x) >= kLo && std::floor(x) <= kHi && std::floor(z) >= kLo && std::floor(z) <= kHi;
  const auto ix = static_cast<std::int32_t>(ClampToInteger(std::floor(x), kLo, kHi));
  const auto iz = static_cast<std::int32_t>(ClampToInteger(std::floor(z), kLo, kHi));
  std::int32_t ground = map->height_delta_cm[kOutside];
  if (representable && Inside(ix) && Inside(iz)) {
    float n = 0.0f;
    Noise().GenUniformGrid2D(&n, static_cast<float>(ix), static_cast<float>(iz), 1, 1, 1.0f, 1.0f, params.noise_seed);
    ground = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(ReliefHeightCm(n, params.base_height_cm, params.height_scale_cm)) +
        static_cast<std::uint32_t>(SampleBSpline(map->height_delta_cm, ix, iz)));
  }
  return FillGroundSample(*map, *Root().erosion(), ground, ix, iz, x, z);
}

std::vector<GroundSample> TerrainGenerator::SampleGroundGrid(const ecs::WorldSeed& world_seed) const {
  const std::shared_ptr<const ErosionMap> map = ErosionMapFor(world_seed);
  if (map == nullptr) return {};
  const TerrainParams params = Params(world_seed);
  std::vector<float> noise(kOutside);
  Noise().GenUniformGrid2D(noise.data(), -4096.0f, -4096.0f, kN, kN, 16.0f, 16.0f, params.noise_seed);
  std::vector<GroundSample> samples(kOutside);
  const ErosionSettings& settings = *Root().erosion();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto x = static_cast<std::int32_t>(i % kN) * 16 - 4096;
    const auto z = static_cast<std::int32_t>(i / kN) * 16 - 4096;
    const auto ground = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(ReliefHeightCm(noise[i], params.base_height_cm, params.height_scale_cm)) +
        static_cast<std::uint32_t>(SampleBSpline(map->height_delta_cm, x, z)));
    samples[i] = FillGroundSample(*map, settings, ground, x, z, x, z);
  }
  return samples;
}

}  // namespace kemlin::worldgen
