#pragma once

// Material tiles: the sizes and per-frame header of "material tiles", the work-list entry,
// and the classification of one 8 x 8 tile into entries (with coarse 2 x 2 quads where a
// smooth kind allows), as the material shaders apply it.

#include <array>
#include <cstdint>
#include <vector>

namespace kemlin::render {

inline constexpr std::uint32_t kMaterialTilesHeaderBytes = 288;

struct MaterialGrid {
  std::uint32_t across = 0;
  std::uint32_t down = 0;
  std::uint32_t Tiles() const { return across * down; }
  bool operator==(const MaterialGrid&) const = default;
};
MaterialGrid MaterialGridFor(std::uint32_t width, std::uint32_t height);
// 288 + 260 x tiles: the header, 64 entries and a smooth-kind mask per tile.
std::uint64_t MaterialTilesBytes(std::uint32_t tiles);
// Bytes 0..287 as the CPU writes them each frame: triples (0, 1, 1), the entry capacity
// (64 x tiles) and tiles across, zeros elsewhere.
std::array<std::uint32_t, kMaterialTilesHeaderBytes / 4> MaterialTilesHeader(std::uint32_t tiles,
                                                                              std::uint32_t across);

struct TileEntry {
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  std::uint32_t quad = 0;  // quad row x 4 + quad column
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  bool coarse = false;
  bool operator==(const TileEntry&) const = default;
};
std::uint32_t PackTileEntry(const TileEntry& entry);
TileEntry UnpackTileEntry(std::uint32_t word);

struct ClassifyInputs {
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  std::uint32_t frame_index = 0;
  std::uint32_t flags = 0;  // bit 0 variable-rate shading on, bit 1 the grid is stable
  std::uint32_t coarse_kinds = 0;
  std::uint32_t smooth_kinds = 0;  // the tile's mask
};
struct TileClassification {
  std::array<std::vector<std::uint32_t>, 8> entries;  // per material kind
  std::array<std::uint32_t, 9> census{};              // kinds 0..7, nothing drawn
};
// `ids` row by row (64 visibility words; pixels outside the view given as 0 with
// `inside` false).
TileClassification ClassifyTile(const std::array<std::uint32_t, 64>& ids, const std::array<bool, 64>& inside,
                                const ClassifyInputs& in);

}  // namespace kemlin::render
