#pragma once

// The terrain edits module: registers the edit types and the system
// "TerrainEditsSequence" (PostSim) that numbers pending requests.

#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::terrain_edits {

class TerrainEdits {
 public:
  explicit TerrainEdits(kecs::world& world);
};

}  // namespace kemlin::terrain_edits
