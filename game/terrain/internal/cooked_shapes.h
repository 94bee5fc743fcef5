#pragma once

// Height-field shapes cooked in the streaming job and parked on their chunk entity until
// "TerrainChunkLoaded" turns them into a body.

#include <cstdint>
#include <vector>

#include "engine/physics/api/physics.h"
#include "game/streaming/api/cook_batch.h"

namespace kemlin::terrain::internal {

// Handle to a parked shape; `hash` is the content hash of the chunk it was cooked from.
struct CookedCollider {
  std::uint64_t hash = 0;
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
};
static_assert(sizeof(CookedCollider) == 16);

struct CookedShapes {
  std::vector<physics::Shape> shapes;  // a parked shape may be empty (the build failed)
  std::vector<std::uint32_t> generations;
  std::vector<std::uint32_t> free;

  // The parked shape, or null for a stale handle.
  const physics::Shape* Resolve(const CookedCollider& handle) const;
  CookedCollider Store(std::uint64_t hash, physics::Shape shape);
  // Drops this reference to the shape; stale handles are ignored.
  void Release(const CookedCollider& handle);
};

// The cook step "terrain.collider": builds the chunk's height field without holes on a job
// worker; its action parks the shape on the chunk entity.
streaming::CommitAction CookCollider(const worldgen::TerrainChunkData& chunk);

// The physics world the observers use. Cut (null) when the physics::Service naming it is
// removed, so observers that outlive the world touch it no more.
// Registers ChunkHoles and the HoleMasks singleton (Derived), setting an empty one when the
// world has none.
void RegisterHoleTypes(const kecs::world& world);

struct PhysicsLink {
  physics::World* world = nullptr;
};

}  // namespace kemlin::terrain::internal
