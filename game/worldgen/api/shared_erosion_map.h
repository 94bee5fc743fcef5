#pragma once

// The erosion map of a (generator identity, world seed) is built once per process, shared
// by every user, and kept in the procedural disk cache for later runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/ecs/api/world_types.h"
#include "engine/procgen/api/pack.h"
#include "game/worldgen/api/erosion_map.h"

namespace kemlin::procgen {
class Cache;
}

namespace kemlin::worldgen {

struct ErosionBuildContext {
  const TerrainGenerator* generator = nullptr;
  ecs::WorldSeed world_seed;
};

// Fills a zeroed map, its content hash included (normally `ComputeErosionMap`).
using ErosionBuildFunction = ErosionMap& (*)(ErosionMap&, const TerrainGenerator&, const ecs::WorldSeed&);

// The map of the pair, built (or loaded from the disk cache) on first request.
std::shared_ptr<const ErosionMap> SharedErosionMap(std::uint64_t identity, std::uint64_t seed,
                                                   const ErosionBuildContext& context, ErosionBuildFunction build);
// The same map, kept alive until the process exits.
const ErosionMap* PinnedErosionMap(std::uint64_t identity, std::uint64_t seed, const ErosionBuildContext& context,
                                   ErosionBuildFunction build);

// The procedural cache that stores maps on disk, or null (maps are then only computed).
std::atomic<procgen::Cache*>& ErosionCacheSlot();

// Points the calling thread's lock counter at `counter` (the map mutex is a counted lock).
void MarkFrameThread(std::atomic<std::uint64_t>* counter);

// The disk-cache key of a pair.
procgen::Hash128 ErosionCacheKey(std::uint64_t identity, std::uint64_t seed);
// The stored form of a map, and its reading; reading refuses anything that does not
// carry exactly the grid sizes, valid table indices and a matching content hash.
std::vector<std::uint8_t> SerializeErosionMap(const ErosionMap& map);
bool ParseErosionMap(std::span<const std::uint8_t> payload, ErosionMap& map);

// Smoothed value of a 513 × 513 grid at whole metres (x, z), exact integer arithmetic.
std::int32_t SampleBSpline(std::span<const std::int32_t> grid, std::int32_t x, std::int32_t z);

}  // namespace kemlin::worldgen
