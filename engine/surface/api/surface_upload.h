#pragma once

// The GPU window of the surface map: a square of `resolution` texels around the view,
// held toroidally in two RGBA8 textures ("SurfaceState": wet, snow, burnt, trampled;
// "SurfaceCoat": premultiplied coat colour and cover), written tile by tile from planned
// batches of 32-bit words.

#include <cstdint>
#include <vector>

namespace kemlin::surface {

struct SurfaceClipmap {
  std::int32_t origin_x = 0;  // map texel of the first column; a multiple of 32
  std::int32_t origin_z = 0;
  float texel_m = 0.5f;
  std::uint32_t resolution = 0;  // 0: no window
  std::uint32_t valid = 0;       // bit 0: usable
};

// What one 32 x 32 slot of the textures holds: unwritten (known 0), cleared (known 1,
// has_data 0) or loaded (known 1, has_data 1).
struct SurfaceGpuSlot {
  std::int32_t tile_x = 0;
  std::int32_t tile_z = 0;
  std::uint64_t revision = 0;
  std::uint8_t has_data = 0;
  std::uint8_t known = 0;

  friend bool operator==(const SurfaceGpuSlot&, const SurfaceGpuSlot&) = default;
};

// One frame's uploads and clears. `words`: a 4-word header per target {column, row, word
// offset of its 2048-word data block or 0xFFFFFFFF for a clear, 0}, then one block per
// upload (1024 state texels, then 1024 coat texels, index x + 32 z within the tile).
struct SurfaceUploadBatch {
  std::vector<std::uint32_t> words;
  std::vector<std::uint32_t> targets;       // slot indices: uploads nearest first, then clears
  std::vector<SurfaceGpuSlot> commits;      // per target: the slot's record once written
  std::vector<std::uint64_t> candidates;    // sorted (ring << 32 | slot); chosen ones have the top bit
  std::uint32_t target_count = 0;
  std::uint32_t upload_count = 0;
  std::uint32_t clear_count = 0;
  std::uint32_t backlog = 0;
};

}  // namespace kemlin::surface
