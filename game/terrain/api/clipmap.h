#pragma once

// The CPU side of the terrain clipmap: five nested 256 x 256 levels around the camera
// (level i has texels of 2^i m), the page table of the chunks whose exact heights reach the
// GPU as 65 x 65 pages, and the list of 8 x 8 texel tiles the GPU refreshes each frame.
// The chunk observers add and release chunks; once a frame the render step asks for a
// ClipmapFrame. No lock: everything runs on the main thread.

#include <cstdint>
#include <span>
#include <vector>

#include "game/terrain/shaders/terrain_records.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "game/worldgen/api/terrain_generator.h"

namespace kemlin::terrain {

using gpu::ClipmapConstants;
using gpu::PageEntry;
using gpu::UpdateTile;

inline constexpr std::uint32_t kClipmapMaxLevels = 5;
inline constexpr std::uint32_t kClipmapPages = 1024;
inline constexpr std::uint32_t kPageTableEntries = 4096;
inline constexpr std::int32_t kHoleHeight = -2147483647 - 1;

// One chunk's data for upload into layer `page` of the page arrays.
struct PageUpload {
  std::int32_t page = 0;
  std::int32_t chunk_x = 0;
  std::int32_t chunk_z = 0;
  const std::int32_t* heights = nullptr;  // 4225, cm, 65 a row
  const std::uint8_t* bands = nullptr;    // 4225
};

// What one update hands the terrain pass; its pointers stay valid until the next Update.
struct ClipmapFrame {
  ClipmapConstants constants{};
  const PageUpload* page_uploads = nullptr;
  std::uint64_t page_upload_count = 0;
  const UpdateTile* update_tiles = nullptr;
  std::uint64_t update_tile_count = 0;
  const PageEntry* page_table = nullptr;
  std::uint64_t page_table_count = 0;
  std::uint8_t page_table_changed = 0;
  std::uint32_t draw_groups = 0;  // groups of 32 draw tiles over 31 x 31 a level
  std::uint64_t deferred = 0;     // tiles kept back for later frames by the cap
};
static_assert(sizeof(ClipmapFrame) == 576);

// Page table entry of a chunk: row z mod 64, column x mod 64 (two's complement low bits).
constexpr std::uint32_t PageTableIndex(std::int32_t chunk_x, std::int32_t chunk_z) {
  return (static_cast<std::uint32_t>(chunk_z) & 63u) * 64u + (static_cast<std::uint32_t>(chunk_x) & 63u);
}

// Key of a tile: level, then the tile coordinates' low 28 bits.
constexpr std::uint64_t TileKey(std::uint32_t level, std::int32_t x, std::int32_t z) {
  const auto tx = static_cast<std::uint64_t>(static_cast<std::uint32_t>(x >> 3) & 0x0FFFFFFFu);
  const auto tz = static_cast<std::uint64_t>(static_cast<std::uint32_t>(z >> 3) & 0x0FFFFFFFu);
  return (static_cast<std::uint64_t>(level) << 56) | (tx << 28) | tz;
}

class Clipmap {
 public:
  // The bands' highest heights (the first 16 are kept) and the generator's height range.
  Clipmap(std::span<const std::int32_t> band_max_heights_cm, float min_height_m, float max_height_m);

  // Makes the chunk's heights (holes as kHoleHeight) and bands resident, or refreshes them
  // when it holds its page already. False, changing nothing, when its page table entry
  // holds another chunk or no page is free.
  bool AddChunk(const worldgen::TerrainChunkData& chunk, std::span<const std::uint64_t> hole_bits);
  // Frees the chunk's page when it holds one; otherwise nothing.
  void ReleaseChunk(std::uint64_t chunk_key);

  ClipmapFrame Update(double camera_x, double camera_y, double camera_z);

  // 1 to 5 (clamped); the next update refreshes every tile.
  void SetLevelCount(std::uint32_t levels);
  // Most tiles a frame lists; 0: no cap.
  void SetTilesPerFrame(std::uint32_t cap) { cap_ = cap; }
  // The world's generator constants; a change makes the next update refresh every tile.
  void SetWorldgen(const worldgen::TerrainParams& params);
  // The next update refreshes every tile.
  void Invalidate() { valid_ = false; }

  const ClipmapConstants& Constants() const { return constants_; }
  std::span<const PageEntry> PageTable() const { return page_table_; }
  bool Valid() const { return valid_; }
  std::uint32_t PagesInUse() const { return kClipmapPages - static_cast<std::uint32_t>(free_pages_.size()); }
  std::size_t DeferredTiles() const { return deferred_.size(); }

 private:
  struct Staged {
    std::int32_t page;
    std::uint64_t chunk_key;
  };
  struct Candidate {
    std::uint64_t order;  // level, then distance from the window centre
    std::uint64_t key;
    UpdateTile tile;
  };

  void Queue(std::uint32_t level, std::int32_t x, std::int32_t z);

  ClipmapConstants constants_{};
  std::vector<PageEntry> page_table_;
  std::vector<std::uint32_t> free_pages_;
  bool page_table_changed_ = true;
  bool valid_ = false;
  bool worldgen_set_ = false;
  gpu::ivec4 previous_[kClipmapMaxLevels]{};
  std::vector<Staged> staged_uploads_;
  std::vector<std::int32_t> staged_heights_;
  std::vector<std::uint8_t> staged_bands_;
  std::vector<std::uint64_t> changed_chunks_;
  std::vector<std::int32_t> inflight_heights_;
  std::vector<std::uint8_t> inflight_bands_;
  std::vector<PageUpload> page_uploads_;
  std::vector<Candidate> candidates_;
  std::vector<UpdateTile> tiles_;
  std::uint32_t cap_ = 0;
  std::vector<UpdateTile> deferred_;
};

}  // namespace kemlin::terrain
