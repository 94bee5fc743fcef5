#include "engine/render/internal/scene_tiles.h"

#include "engine/render/shaders/scene_rules.h"

namespace kemlin::render {

MaterialGrid MaterialGridFor(std::uint32_t width, std::uint32_t height) {
  return {(width + 7) / 8, (height + 7) / 8};
}

std::uint64_t MaterialTilesBytes(std::uint32_t tiles) { return kMaterialTilesHeaderBytes + 260ull * tiles; }

std::array<std::uint32_t, kMaterialTilesHeaderBytes / 4> MaterialTilesHeader(std::uint32_t tiles,
                                                                              std::uint32_t across) {
  std::array<std::uint32_t, kMaterialTilesHeaderBytes / 4> words{};
  for (std::uint32_t kind = 0; kind < 8; ++kind) {
    words[kind * 3 + 1] = 1;
    words[kind * 3 + 2] = 1;
  }
  words[24] = 64 * tiles;
  words[25] = across;
  return words;
}

std::uint32_t PackTileEntry(const TileEntry& e) {
  return shader::ScenePackTileEntry(e.tile_x, e.tile_y, e.quad, e.column, e.row, e.coarse);
}

TileEntry UnpackTileEntry(std::uint32_t w) {
  return {w & 0xFFFu, (w >> 12) & 0xFFFu, (w >> 24) & 15u, (w >> 28) & 1u, (w >> 29) & 1u, ((w >> 30) & 1u) != 0};
}

TileClassification ClassifyTile(const std::array<std::uint32_t, 64>& ids, const std::array<bool, 64>& inside,
                                const ClassifyInputs& in) {
  TileClassification out;
  const bool dither_full = shader::SceneTileDitherFull(in.tile_x, in.tile_y, in.frame_index);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint32_t at = y * 8 + x;
      const std::uint32_t id = inside[at] ? ids[at] : 0;
      if (inside[at]) ++out.census[id == 0 ? 8 : id >> 29];
      if (id == 0) continue;
      const std::uint32_t kind = id >> 29;
      const std::uint32_t qx = x / 2;
      const std::uint32_t qy = y / 2;
      const auto quad_id = [&](std::uint32_t dx, std::uint32_t dy) {
        const std::uint32_t i = (qy * 2 + dy) * 8 + qx * 2 + dx;
        return inside[i] ? ids[i] : 0u;
      };
      const bool coarse = shader::SceneQuadCoarse(kind, quad_id(0, 0), quad_id(1, 0), quad_id(0, 1), quad_id(1, 1),
                                                  in.coarse_kinds, in.smooth_kinds, in.flags, dither_full);
      TileEntry entry{in.tile_x, in.tile_y, qy * 4 + qx, x % 2, y % 2, coarse};
      if (coarse) {
        if (x % 2 != 0 || y % 2 != 0) continue;
        entry.column = 0;
        entry.row = 0;
      }
      out.entries[kind].push_back(PackTileEntry(entry));
    }
  }
  return out;
}

}  // namespace kemlin::render
