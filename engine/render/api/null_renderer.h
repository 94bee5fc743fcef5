#pragma once

// The renderer of runs without a GPU: it answers like a working device (fresh handles,
// zero-filled readbacks at the next frame end, black screenshots, a render world) and
// does no GPU work.

#include <memory>

#include "engine/render/api/renderer.h"
#include "engine/render/api/settings.h"

namespace kemlin::render {

// Takes the output size and the resolution scale from the settings; cannot fail.
std::unique_ptr<Renderer> CreateNullRenderer(const Settings& settings);

}  // namespace kemlin::render
