#pragma once

// The window's extract step: the game world's SurfaceClipmap copied into the render world
// each frame, or removed there when the game world has none (no stale window).

#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::surface {

void ExtractSurfaceClipmap(kecs::world& game, kecs::world& render);

}  // namespace kemlin::surface
