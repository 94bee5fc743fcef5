#include "engine/render/internal/scene_census.h"

#include <cstring>

#include "libs/kecs/api/kecs.h"

namespace kemlin::render {

Readbacks::Callback CensusCompletion(Readbacks& readbacks, kecs::world* world, std::uint32_t frame,
                                     std::uint32_t width, std::uint32_t height) {
  const std::uint32_t packed = ((width & 0xFFFFu) << 16) | (height & 0xFFFFu);
  return [&readbacks, world, frame, packed](std::span<const std::byte> bytes) {
    if (bytes.size() < kCensusBytes) return;
    ScreenCensus census;
    census.frame = frame;
    census.width = packed >> 16;
    census.height = packed & 0xFFFFu;
    std::memcpy(census.counters, bytes.data(), kCensusBytes);
    readbacks.SetScreenCensus(census);
    if (world != nullptr) world->set(census);
  };
}

void ReadbackCensus(Readbacks& readbacks, kecs::world* world, std::uint32_t material_tiles, std::uint32_t frame,
                    std::uint32_t width, std::uint32_t height) {
  readbacks.RequestAsync(material_tiles, CensusCompletion(readbacks, world, frame, width, height), kCensusOffset,
                         kCensusBytes);
}

}  // namespace kemlin::render
