#pragma once

// The terrain's solid ground: one static height-field body per streamed chunk entity, the
// hole masks that caves and digging cut into chunks, and the set-up that wires both into a
// world (`Install`). The drawing side is reached through `ClipmapRef`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "engine/physics/api/physics.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::terrain {

// One bit per height sample of a chunk: bit i (word i / 64, bit i % 64 from the least
// significant) is sample i in stored order, row i / 65 along +z, column i % 65 along +x.
// A set bit cuts the ground away. Bits 4225 to 4287 belong to no sample and are ignored.
inline constexpr std::size_t kHoleWords = 67;
using HoleMask = std::array<std::uint64_t, kHoleWords>;
static_assert(sizeof(HoleMask) == 536);
// A read-only view of one chunk's mask; empty means no holes. Valid only until the masks
// change.
using HoleSpan = std::span<const std::uint64_t>;

// Whether sample i is cut in `holes` (false past the span or the chunk's samples).
bool IsHole(HoleSpan holes, std::uint32_t sample);

// The chunk entity's body in the shared physics world; physics::kNoBody when it has none.
struct ChunkCollider {
  physics::BodyId body = physics::kNoBody;

  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint32_t>("body", offsetof(ChunkCollider, body))};
  }
};

// A chunk entity's handle into HoleMasks.
struct ChunkHoles {
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
};
static_assert(sizeof(ChunkHoles) == 8);

// The hole masks of every chunk that has holes: a generational slot table. A handle is
// valid while its generation is not 0 and equals its slot's; releasing moves the slot's
// generation on and pushes it on `free`, which the next store takes first.
struct HoleMasks {
  std::vector<HoleMask> masks;
  std::vector<std::uint32_t> generations;
  std::vector<std::uint32_t> free;  // a stack

  bool Valid(const ChunkHoles& handle) const;
  // The handle's mask, or the empty span for a stale handle.
  HoleSpan Resolve(const ChunkHoles& handle) const;
  // Stores `mask` in the last freed slot (keeping its generation) or a new one.
  ChunkHoles Add(const HoleMask& mask);
  // Releases a valid handle; the mask's bytes stay until the slot is taken again.
  void Release(const ChunkHoles& handle);
};

// The chunk's hole span: empty without a HoleMasks singleton, without ChunkHoles, or for a
// stale handle.
HoleSpan ChunkHoleSpan(kecs::entity chunk);

// Makes `mask` the chunk entity's whole hole mask (not merged with the old one) and sets
// ChunkHoles, which rebuilds its body: into the entity's slot while its handle is valid,
// else into a freed or new slot. Creates HoleMasks when the world has none. Callers that
// add holes merge them into the current mask first and skip the call when nothing changed.
void SetChunkHoleMask(kecs::entity chunk, const HoleMask& mask);

// The terrain clipmap of the drawing side; the render set-up publishes it in ClipmapRef.
class Clipmap;
struct ClipmapRef {
  std::shared_ptr<Clipmap> clipmap;
};

// The chunk's height-field samples in metres with cut samples as physics::kHoleSample.
void ChunkSamples(const worldgen::TerrainChunkData& chunk, HoleSpan holes,
                  std::array<float, worldgen::kChunkSampleCount>& out);

// The placement of a chunk's body: its corner (64 x, 0, 64 z) in metres.
std::array<double, 3> ChunkOrigin(std::uint64_t key);

// Builds the chunk's height field with its holes and adds it as a static body; kNoBody when
// the shape or the body cannot be made.
physics::BodyId BuildChunkBody(physics::World& physics, const worldgen::TerrainChunkData& chunk, HoleSpan holes);

// Registers the terrain's components and singletons, stores the cook step
// "terrain.collider" in streaming::ChunkCooks and creates the observers that keep every
// chunk entity's body in step with its heights and holes. `physics` must outlive the
// world's observers, or leave with the world's physics::Service: once the service that
// names it is removed the observers stop using it. A non-null `clipmap` is published in
// ClipmapRef without being owned.
void Install(kecs::world& world, physics::World& physics, Clipmap* clipmap);

}  // namespace kemlin::terrain
