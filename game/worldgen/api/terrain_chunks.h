#pragma once

// Cooked 64 m terrain chunks: 65 × 65 heights in cm at 1 m with their altitude bands, the
// chunk entity's handle component and the generational slot table that keeps them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ecs/api/world_types.h"

namespace kemlin::worldgen {

class TerrainGenerator;

inline constexpr std::int32_t kChunkSamples = 65;
inline constexpr std::int32_t kChunkSampleCount = kChunkSamples * kChunkSamples;  // 4225
inline constexpr std::int32_t kChunkMetres = 64;

// x in the low half, z in the high half.
constexpr std::uint64_t ChunkKey(std::int32_t cx, std::int32_t cz) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cz)) << 32);
}
constexpr std::int32_t ChunkKeyX(std::uint64_t key) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(key)); }
constexpr std::int32_t ChunkKeyZ(std::uint64_t key) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
}

// A plain record: copied whole between threads and slots.
struct TerrainChunkData {
  std::uint64_t key = 0;
  std::int32_t heights[kChunkSampleCount] = {};  // col + 65·row
  std::uint8_t bands[kChunkSampleCount] = {};
  std::uint64_t hash = 0;
};
static_assert(sizeof(TerrainChunkData) == 21'144);
static_assert(offsetof(TerrainChunkData, bands) == 16'908 && offsetof(TerrainChunkData, hash) == 21'136);

// Tag of an entity whose Position keeps the terrain chunks around it loaded.
struct Viewer {};

struct TerrainChunk {
  std::uint64_t key = 0;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;  // 0: no data
  std::uint64_t hash = 0;
};
static_assert(sizeof(TerrainChunk) == 24);

struct TerrainChunks {
  std::vector<TerrainChunkData> chunks;
  std::vector<std::uint32_t> generations;
  std::vector<std::uint32_t> free;  // a stack

  // The handle's chunk, or null when the handle is stale or empty.
  const TerrainChunkData* Resolve(const TerrainChunk& handle) const;
  // Copies `chunk` over the handle's slot when it resolves, else into a free or new slot.
  TerrainChunk Store(const TerrainChunk& current, const TerrainChunkData& chunk);
  // Makes every handle to the slot stale; the data stays until the slot is reused.
  void Release(const TerrainChunk& handle);
};
static_assert(sizeof(TerrainChunks) == 72);

// Fills `out` and returns true; false (leaving `out` alone) for a world of another
// generator version. Any key cooks: samples off the island get the outside height.
bool CookTerrainChunk(const TerrainGenerator& generator, const ecs::WorldSeed& world_seed, std::uint64_t key,
                      TerrainChunkData& out);

}  // namespace kemlin::worldgen
