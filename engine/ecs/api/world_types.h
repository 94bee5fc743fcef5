#pragma once

// Value types shared by every module: the world seed and terrain chunk coordinates.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::ecs {

// World singleton from which every generated thing derives; a world records the terrain
// rules' version it was made with.
struct WorldSeed {
  std::uint64_t seed = 0;
  std::uint32_t generator_version = 0;

  static constexpr std::array<MemberDecl, 2> Members() {
    return {Member<std::uint64_t>("seed", offsetof(WorldSeed, seed)),
            Member<std::uint32_t>("generator_version", offsetof(WorldSeed, generator_version))};
  }
};

// A 64 m terrain chunk: column along world x, row along world z.
struct ChunkCoord {
  std::int32_t x = 0;
  std::int32_t z = 0;

  friend bool operator==(const ChunkCoord&, const ChunkCoord&) = default;
  static constexpr std::array<MemberDecl, 2> Members() {
    return {Member<std::int32_t>("x", offsetof(ChunkCoord, x)), Member<std::int32_t>("z", offsetof(ChunkCoord, z))};
  }
};

// x in the low half, z in the high half, each as its 32-bit two's complement pattern.
constexpr std::uint64_t ChunkKey(ChunkCoord c) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.x)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.z)) << 32);
}
constexpr ChunkCoord ChunkCoordOfKey(std::uint64_t key) {
  return ChunkCoord{static_cast<std::int32_t>(static_cast<std::uint32_t>(key)),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32))};
}

// Registers WorldSeed as world state sent to every client (Persistent, Replicated scope
// 2, a singleton) under the core module ("::kemlin::ecs::Core::WorldSeed", the service's
// name); any module that reads the seed may call it, the first one registers.
kecs::entity RegisterWorldSeed(const kecs::world& world);

}  // namespace kemlin::ecs
