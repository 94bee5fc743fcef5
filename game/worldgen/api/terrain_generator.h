#pragma once

// The terrain generator: an immutable value made from a worldgen definition buffer, the
// entry point of every height query.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/ecs/api/world_types.h"
#include "game/worldgen/api/ground_sample.h"

namespace kemlin::knoise {
class Node;
}

namespace kemlin::worldgen {

struct WorldgenDef;  // the verified definition table (internal/worldgen.fbs)

// Per-world constants of a generator.
struct TerrainParams {
  std::int32_t noise_seed = 0;
  std::int32_t base_height_cm = 0;
  std::int32_t height_scale_cm = 0;
  std::int32_t floor_cm = 0;

  // Bounds of every height the generator can make, in metres, with a metre of margin.
  struct Range {
    float min = 0.0f;
    float max = 0.0f;
  };
  static Range HeightRange(const TerrainParams& params);

  friend bool operator==(const TerrainParams&, const TerrainParams&) = default;
};

class TerrainGenerator {
 public:
  struct Impl;
  explicit TerrainGenerator(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  TerrainParams Params(const ecs::WorldSeed& world_seed) const;
  // Every band's max_height_cm (0 where absent), in stored order.
  std::vector<std::int32_t> BandMaxHeights() const;
  // XXH3-64 of the definition bytes: equal bytes, equal identity.
  std::uint64_t Identity() const;

  const WorldgenDef& Root() const;
  const knoise::Node& Noise() const;
  std::int32_t GeneratorVersion() const;
  // False for a world made with other terrain rules: the per-world operations refuse it.
  bool AcceptsWorld(const ecs::WorldSeed& world_seed) const;
  // The world's erosion map, shared by every user (built or loaded on first request); null
  // for a world this generator does not accept.
  std::shared_ptr<const ErosionMap> ErosionMapFor(const ecs::WorldSeed& world_seed) const;
  // Band index of a sample height: the first of bands 0 … n−2 whose maximum holds it,
  // else the last.
  std::uint8_t BandOf(std::int32_t height_cm) const;

  // The ground at (x, z) metres; all zero for a world of another generator version. A
  // point that is not finite or lies beyond the 32-bit range is outside the island.
  GroundSample SampleGround(const ecs::WorldSeed& world_seed, double x, double z) const;
  // One sample per erosion-map node in node order; empty for another generator version.
  std::vector<GroundSample> SampleGroundGrid(const ecs::WorldSeed& world_seed) const;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Empty on any failure: empty or unverifiable buffer, a missing required field, a band
// count outside 1 … 256, bands out of order, an undecodable noise tree. `simd_level` caps
// the noise library's instruction sets (0: no cap).
std::optional<TerrainGenerator> MakeTerrainGenerator(const std::uint8_t* bytes, std::size_t size,
                                                     std::uint8_t simd_level);

// The definition compiled into the program.
std::span<const std::byte> BuiltinWorldgenDefinition();

// The instruction-set cap that a SIMD level selects.
std::uint32_t SimdFeatureCap(std::uint8_t simd_level);

}  // namespace kemlin::worldgen
