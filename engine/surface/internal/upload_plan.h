#pragma once

// Placing the GPU window, packing tiles into texel words and planning which slots a frame
// writes. Pure functions of the map and the slot table: the frame's plan step and the
// tests call them alike.

#include <cstdint>
#include <span>

#include "engine/surface/api/surface_upload.h"
#include "engine/surface/internal/map.h"

namespace kemlin::surface {

inline constexpr std::uint32_t kClearBlock = 0xFFFFFFFFu;
inline constexpr std::uint32_t kBlockWords = 2048;

struct CoatPalette {
  std::span<const std::uint32_t> words;  // red | green << 8 | blue << 16, per matter
  float coat_cover_mm = 0;
};

// The window around a view position: valid only for a resolution that is a positive
// multiple of 32, a positive texel size and a view within 2^30 texels.
SurfaceClipmap PlaceWindow(double x_m, double z_m, float texel_m, std::uint32_t resolution);

// A matter's liquid albedo as a palette word (square root for perceptual spacing).
std::uint32_t PaletteWord(float r, float g, float b);

// The 1024 state / coat words of one tile from its stored values (no pending fade); zero
// for a tile that is not resident.
void PackStateTile(const detail::Map& map, std::int32_t tile_x, std::int32_t tile_z, std::span<std::uint32_t> out);
void PackCoatTile(const detail::Map& map, std::int32_t tile_x, std::int32_t tile_z, const CoatPalette& palette,
                  std::span<std::uint32_t> out);

// Fills `batch` (emptied first) for the window and the slot table: up to `max_uploads`
// changed tiles, nearest rings first, then clears of slots that show nothing current.
void PlanSurfaceUploads(const detail::Map& map, const SurfaceClipmap& window, std::span<const SurfaceGpuSlot> slots,
                        std::uint32_t max_uploads, SurfaceUploadBatch& batch, const CoatPalette& palette);

}  // namespace kemlin::surface
