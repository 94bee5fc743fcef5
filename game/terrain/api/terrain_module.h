#pragma once

// The terrain module: makes streamed chunks solid in the world's physics::Service world and
// hands the world's procedural cache to the shared erosion map.

#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::terrain {

class Terrain {
 public:
  // Aborts the process when the world has no physics::Service holding a world.
  explicit Terrain(kecs::world& world);
};

}  // namespace kemlin::terrain
