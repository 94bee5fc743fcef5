#pragma once

// The screen census: the nine pixel counters the material shaders leave at bytes 128..163
// of "material tiles", read back each frame and published as `ScreenCensus`.

#include <cstdint>

#include "engine/render/internal/readbacks.h"

namespace kecs {
class world;
}

namespace kemlin::render {

inline constexpr std::uint64_t kCensusOffset = 128;
inline constexpr std::uint64_t kCensusBytes = 36;

// What to do with the bytes of one frame's census: nothing for fewer than 36 bytes, else
// the record (width and height cut to their low 16 bits) becomes the readbacks' latest
// census and the world's `ScreenCensus` (when a world is given).
Readbacks::Callback CensusCompletion(Readbacks& readbacks, kecs::world* world, std::uint32_t frame,
                                     std::uint32_t width, std::uint32_t height);

// Requests this frame's census from the material tiles buffer.
void ReadbackCensus(Readbacks& readbacks, kecs::world* world, std::uint32_t material_tiles, std::uint32_t frame,
                    std::uint32_t width, std::uint32_t height);

}  // namespace kemlin::render
