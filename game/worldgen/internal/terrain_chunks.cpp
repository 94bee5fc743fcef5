#include "game/worldgen/api/terrain_chunks.h"

#include <xxhash.h>

#include <cstddef>

#include "game/worldgen/api/erosion_grid.h"
#include "game/worldgen/api/erosion_map.h"
#include "game/worldgen/api/ground_sample.h"
#include "game/worldgen/api/shared_erosion_map.h"
#include "game/worldgen/api/terrain_generator.h"
#include "libs/knoise/api/knoise.h"

namespace kemlin::worldgen {

const TerrainChunkData* TerrainChunks::Resolve(const TerrainChunk& handle) const {
  // Both lists are bounded: the store is a plain record anyone may fill.
  if (handle.generation == 0 || handle.slot >= chunks.size() || handle.slot >= generations.size() ||
      generations[handle.slot] != handle.generation) {
    return nullptr;
  }
  return &chunks[handle.slot];
}

TerrainChunk TerrainChunks::Store(const TerrainChunk& current, const TerrainChunkData& chunk) {
  std::uint32_t slot = current.slot;
  if (Resolve(current) == nullptr) {
    if (free.empty()) {
      slot = static_cast<std::uint32_t>(chunks.size());
      chunks.emplace_back();
      generations.push_back(1);
    } else {
      slot = free.back();
      free.pop_back();
    }
  }
  chunks[slot] = chunk;
  return TerrainChunk{chunk.key, slot, generations[slot], chunk.hash};
}

void TerrainChunks::Release(const TerrainChunk& handle) {
  if (Resolve(handle) == nullptr) return;
  ++generations[handle.slot];
  free.push_back(handle.slot);
}

bool CookTerrainChunk(const TerrainGenerator& generator, const ecs::WorldSeed& world_seed, std::uint64_t key,
                      TerrainChunkData& out) {
  if (!generator.AcceptsWorld(world_seed)) return false;
  const TerrainParams params = generator.Params(world_seed);
  const ErosionMap& map = *PinnedErosionMap(generator.Identity(), world_seed.seed,
                                            ErosionBuildContext{&generator, world_seed}, ComputeErosionMap);
  // Inside or outside is decided on 64-bit positions: 64·cx wraps in 32 bits and would
  // bring far chunks back onto the island.
  const std::int64_t x0 = std::int64_t{ChunkKeyX(key)} * kChunkMetres;
  const std::int64_t z0 = std::int64_t{ChunkKeyZ(key)} * kChunkMetres;
  const bool touches = x0 + kChunkMetres >= -4096 && x0 <= 4096 && z0 + kChunkMetres >= -4096 && z0 <= 4096;
  float noise[kChunkSampleCount];
  if (touches) {
    generator.Noise().GenUniformGrid2D(noise, static_cast<float>(x0), static_cast<float>(z0), kChunkSamples,
                                       kChunkSamples, 1.0f, 1.0f, params.noise_seed);
  }
  const std::int32_t outside = map.height_delta_cm[static_cast<std::size_t>(kErosionCells)];
  out.key = key;
  for (std::int32_t row = 0; row < kChunkSamples; ++row) {
    const std::int64_t z = z0 + row;
    for (std::int32_t col = 0; col < kChunkSamples; ++col) {
      const std::int64_t x = x0 + col;
      const std::int32_t m = col + kChunkSamples * row;
      std::int32_t height = outside;
      if (x >= -4096 && x <= 4096 && z >= -4096 && z <= 4096) {
        const auto xi = static_cast<std::int32_t>(x), zi = static_cast<std::int32_t>(z);
        height = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(ReliefHeightCm(noise[m], params.base_height_cm, params.height_scale_cm)) +
            static_cast<std::uint32_t>(SampleBSpline(map.height_delta_cm, xi, zi)));
      }
      out.heights[m] = height;
      out.bands[m] = generator.BandOf(height);
    }
  }
  // Key, heights and bands lie back to back, so one pass hashes them in stored order.
  static_assert(offsetof(TerrainChunkData, heights) == sizeof(out.key) &&
                offsetof(TerrainChunkData, bands) == offsetof(TerrainChunkData, heights) + sizeof(out.heights));
  out.hash = XXH3_64bits_withSeed(&out, offsetof(TerrainChunkData, bands) + sizeof(out.bands),
                                  world_seed.generator_version);
  return true;
}

}  // namespace kemlin::worldgen
