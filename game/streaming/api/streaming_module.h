#pragma once

// The streaming module: keeps the terrain chunks around the world's viewers loaded.

#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::streaming {

class Streaming {
 public:
  explicit Streaming(kecs::world& world);
};

}  // namespace kemlin::streaming
