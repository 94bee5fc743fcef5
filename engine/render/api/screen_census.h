#pragma once

// The screen census: pixels of the counted frame by material kind (counters 0 to 7) and
// where nothing was drawn, the sky (counter 8). A render-world singleton; readers skip
// records whose width or height is 0.

#include <cstdint>

namespace kemlin::render {

struct ScreenCensus {
  std::uint32_t frame = 0;   // renderer frame index of the counted frame
  std::uint32_t width = 0;   // low 16 bits of the width in pixels
  std::uint32_t height = 0;  // low 16 bits of the height in pixels
  std::uint32_t counters[9] = {};
};
static_assert(sizeof(ScreenCensus) == 48);

}  // namespace kemlin::render
