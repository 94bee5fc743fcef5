#include "engine/render/internal/scene_tiles.h"

#include "engine/render/internal/scene_census.h"
#include "engine/render/shaders/material_kernels.h"

namespace kemlin::render {

// The CPU's header, census readback and the kernels agree on where things are.
static_assert(kMaterialTilesHeaderBytes == shader::kMaterialEntriesWord * 4);
static_assert(kCensusOffset == shader::kMaterialCensusWord * 4 && kCensusBytes == 9 * 4);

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
  words[shader::kMaterialCapacityWord] = 64 * tiles;
  words[shader::kMaterialAcrossWord] = across;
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
  const auto id_at = [&](std::uint32_t x, std::uint32_t y) { return inside[y * 8 + x] ? ids[y * 8 + x] : 0u; };
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::uint32_t id = id_at(x, y);
      if (inside[y * 8 + x]) ++out.census[shader::MaterialCensusSlot(id)];
      const std::uint32_t qx = x & ~1u;
      const std::uint32_t qy = y & ~1u;
      const shader::MaterialEntry entry =
          shader::MaterialEntryOf(id, id_at(qx, qy), id_at(qx + 1, qy), id_at(qx, qy + 1), id_at(qx + 1, qy + 1),
                                  in.tile_x, in.tile_y, x, y, in.coarse_kinds, in.smooth_kinds, in.flags, in.frame_index);
      if (entry.listed) out.entries[entry.kind].push_back(entry.entry);
    }
  }
  return out;
}

}  // namespace kemlin::render
