#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "game/geology/api/geology_source.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::geology {
namespace {

class WorldgenGround final : public Ground {
 public:
  WorldgenGround(std::shared_ptr<const worldgen::TerrainGenerator> generator, const ecs::WorldSeed& world_seed)
      : generator_(std::move(generator)), world_seed_(world_seed) {
    const auto version = static_cast<std::uint32_t>(generator_->GeneratorVersion());
    hash_ = (std::uint64_t{version} << 33) ^ (std::uint64_t{world_seed.generator_version} * 2) ^
            (world_seed.seed * 0x9E3779B97F4A7C15ull);
  }

  GroundSample Sample(std::int64_t x_mm, std::int64_t z_mm) const override {
    const double xm = static_cast<double>(x_mm) * 0.001;
    const double zm = static_cast<double>(z_mm) * 0.001;
    const worldgen::GroundSample centre = generator_->SampleGround(world_seed_, xm, zm);
    const auto height = [&](double x, double z) {
      return static_cast<double>(generator_->SampleGround(world_seed_, x, z).ground_cm);
    };
    const double gx = (height(xm + 1, zm) - height(xm - 1, zm)) * 0.005;
    const double gz = (height(xm, zm + 1) - height(xm, zm - 1)) * 0.005;
    GroundSample out;
    out.slope = static_cast<float>(std::sqrt(gx * gx + gz * gz));
    out.heightM = static_cast<float>(centre.ground_cm * 0.01);
    out.waterM = static_cast<float>(centre.water_level_cm * 0.01);
    out.underWater = centre.water != 0 && centre.water_level_cm > centre.ground_cm;
    return out;
  }

  std::uint64_t Hash() const override { return hash_; }

 private:
  std::shared_ptr<const worldgen::TerrainGenerator> generator_;
  ecs::WorldSeed world_seed_;
  std::uint64_t hash_ = 0;
};

// The last column this thread asked about, shared by every source of the thread: a column of
// points costs its ground samples once.
struct GroundCache {
  bool valid = false;
  std::uint64_t hash = 0;
  std::int64_t x = 0;
  std::int64_t z = 0;
  GroundSample sample;
};
thread_local GroundCache t_ground;

}  // namespace

std::unique_ptr<Ground> MakeWorldgenGround(std::shared_ptr<const worldgen::TerrainGenerator> generator,
                                           const ecs::WorldSeed& world_seed) {
  return std::make_unique<WorldgenGround>(std::move(generator), world_seed);
}

GeologySource::GeologySource(GeologyTable rules, const GeologySeeds& seeds, const RowMatterMap& map,
                             std::unique_ptr<Ground> ground)
    : rules_(std::move(rules)), seeds_(seeds), map_(map), ground_(std::move(ground)) {}

matter::MatterMix GeologySource::Sample(std::int64_t x_mm, std::int64_t y_mm, std::int64_t z_mm) const {
  const std::uint64_t hash = ground_->Hash();
  GroundCache& cache = t_ground;
  if (!cache.valid || cache.hash != hash || cache.x != x_mm || cache.z != z_mm) {
    cache.sample = ground_->Sample(x_mm, z_mm);
    cache.valid = true;
    cache.hash = hash;
    cache.x = x_mm;
    cache.z = z_mm;
  }
  const GroundSample ground = cache.sample;
  const auto ym = static_cast<float>(static_cast<double>(y_mm) * 0.001);

  matter::MatterMix mix;
  if (ym > ground.heightM) {
    const std::uint16_t row = ground.underWater && ground.waterM > ym ? rules_.pore_wet_row : rules_.pore_dry_row;
    const std::uint16_t matter = MatterOf(row);
    if (matter != kNoRow) {
      mix.entries[0] = {matter, matter::kWholeShare};
      mix.count = 1;
    }
    return mix;
  }
  const GeoPoint point{static_cast<float>(static_cast<double>(x_mm) * 0.001), ym,
                       static_cast<float>(static_cast<double>(z_mm) * 0.001), ground.heightM, ground.slope};
  PackedSample packed;
  SampleMatter(rules_, seeds_, std::span(&point, 1), std::span(&packed, 1));
  if (packed.count > 4) std::abort();  // the kernel never gives more
  for (int i = 0; i < 4; ++i) mix.entries[i] = {MatterOf(packed.pairs[i].row), packed.pairs[i].share};
  mix.count = packed.count;
  return mix;
}

}  // namespace kemlin::geology
