#include "engine/render/internal/renderer_core.h"

namespace kemlin::render {

// krhi can neither map a texture nor copy one into a buffer yet, so there is nothing to
// read: callers get the empty answer of a missing back buffer.
std::vector<std::byte> RendererCore::ReadbackBackBuffer() { return {}; }

}  // namespace kemlin::render
