#pragma once

// The tune module: creates the world's registry, publishes it as the Service singleton
// and flushes it at the start of every frame (system "ApplyTunables" in FrameBegin).

#include "libs/kecs/api/kecs.h"

namespace kemlin::tune {

class TuneModule {
 public:
  explicit TuneModule(kecs::world& world);
};

}  // namespace kemlin::tune
