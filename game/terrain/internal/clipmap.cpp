#include "game/terrain/api/clipmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kemlin::terrain {
namespace {

constexpr std::int32_t kWindowBefore = 4;   // the window runs from origin - 4 ...
constexpr std::int32_t kWindowAfter = 251;  // ... to origin + 251: 256 texels
constexpr PageEntry kNoPage{0, 0, -1, 0};

std::int32_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<std::int32_t>(q);
}

// floor(v / 2^level) as a texel coordinate, kept well inside 32 bits.
std::int64_t TexelOf(double v, std::uint32_t level) {
  const double t = std::floor(v / static_cast<double>(1u << level));
  if (!(t >= -1073741824.0)) return -1073741824;  // NaN lands here too
  if (t > 1073741824.0) return 1073741824;
  return static_cast<std::int64_t>(t);
}

bool Inside(std::int32_t lo, std::int32_t hi, std::int32_t window_lo, std::int32_t window_hi) {
  return lo >= window_lo && hi <= window_hi;
}

}  // namespace

Clipmap::Clipmap(std::span<const std::int32_t> band_max_heights_cm, float min_height_m, float max_height_m)
    : page_table_(kPageTableEntries, kNoPage) {
  constants_.level_count = kClipmapMaxLevels;
  constants_.min_height_m = min_height_m;
  constants_.max_height_m = max_height_m;
  const std::size_t bands = std::min<std::size_t>(band_max_heights_cm.size(), 16);
  for (std::size_t i = 0; i < 16; ++i) {
    gpu::ivec4& v = constants_.biome_max_height_cm[i / 4];
    int* const lanes[4] = {&v.x, &v.y, &v.z, &v.w};
    *lanes[i % 4] = i < bands ? band_max_heights_cm[i] : std::numeric_limits<std::int32_t>::max();
  }
  constants_.biome_count = static_cast<std::uint32_t>(bands);
  free_pages_.reserve(kClipmapPages);
  for (std::uint32_t p = kClipmapPages; p-- > 0;) free_pages_.push_back(p);
}

bool Clipmap::AddChunk(const worldgen::TerrainChunkData& chunk, std::span<const std::uint64_t> hole_bits) {
  const std::int32_t x = worldgen::ChunkKeyX(chunk.key);
  const std::int32_t z = worldgen::ChunkKeyZ(chunk.key);
  PageEntry& e = page_table_[PageTableIndex(x, z)];
  if (e.page < 0) {
    if (free_pages_.empty()) return false;
    const std::uint32_t page = free_pages_.back();
    free_pages_.pop_back();
    e = {x, z, static_cast<std::int32_t>(page), 0};
    page_table_changed_ = true;
  } else if (e.chunk_x != x || e.chunk_z != z) {
    return false;
  }
  staged_uploads_.push_back({e.page, chunk.key});
  const std::size_t first = staged_heights_.size();
  staged_heights_.insert(staged_heights_.end(), chunk.heights, chunk.heights + worldgen::kChunkSampleCount);
  for (std::size_t w = 0; w < hole_bits.size(); ++w) {
    for (std::uint64_t bits = hole_bits[w]; bits != 0; bits &= bits - 1) {
      const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
      if (i >= static_cast<std::size_t>(worldgen::kChunkSampleCount)) break;
      staged_heights_[first + i] = kHoleHeight;
    }
  }
  staged_bands_.insert(staged_bands_.end(), chunk.bands, chunk.bands + worldgen::kChunkSampleCount);
  changed_chunks_.push_back(chunk.key);
  return true;
}

void Clipmap::ReleaseChunk(std::uint64_t chunk_key) {
  const std::int32_t x = worldgen::ChunkKeyX(chunk_key);
  const std::int32_t z = worldgen::ChunkKeyZ(chunk_key);
  PageEntry& e = page_table_[PageTableIndex(x, z)];
  if (e.page < 0 || e.chunk_x != x || e.chunk_z != z) return;
  free_pages_.push_back(static_cast<std::uint32_t>(e.page));
  e = kNoPage;
  page_table_changed_ = true;
  changed_chunks_.push_back(chunk_key);
}

void Clipmap::SetLevelCount(std::uint32_t levels) {
  constants_.level_count = std::clamp<std::uint32_t>(levels, 1, kClipmapMaxLevels);
  valid_ = false;
}

void Clipmap::SetWorldgen(const worldgen::TerrainParams& params) {
  const bool changed = !worldgen_set_ || constants_.noise_seed != params.noise_seed ||
                       constants_.base_height_cm != params.base_height_cm ||
                       constants_.height_amplitude_cm != params.height_scale_cm;
  constants_.noise_seed = params.noise_seed;
  constants_.gpu_worldgen = 1;
  constants_.base_height_cm = params.base_height_cm;
  constants_.height_amplitude_cm = params.height_scale_cm;
  worldgen_set_ = true;
  if (changed) valid_ = false;
}

void Clipmap::Queue(std::uint32_t level, std::int32_t x, std::int32_t z) {
  const gpu::ivec4& o = constants_.levels[level];
  const auto dx = static_cast<std::uint32_t>(std::abs(x - o.x - 120));
  const auto dz = static_cast<std::uint32_t>(std::abs(z - o.y - 120));
  candidates_.push_back(
      {(static_cast<std::uint64_t>(level) << 32) | std::max(dx, dz), TileKey(level, x, z), {level, x, z, 0}});
}

ClipmapFrame Clipmap::Update(double camera_x, double /*camera_y*/, double camera_z) {
  candidates_.clear();
  const std::uint32_t levels = constants_.level_count;
  for (std::uint32_t i = 0; i < levels; ++i) {
    const auto ox = static_cast<std::int32_t>(2 * FloorDiv(TexelOf(camera_x, i) - 124, 2));
    const auto oz = static_cast<std::int32_t>(2 * FloorDiv(TexelOf(camera_z, i) - 124, 2));
    constants_.levels[i] = {ox, oz, 0, 0};
    const std::int32_t lo_x = ox - kWindowBefore, hi_x = ox + kWindowAfter;
    const std::int32_t lo_z = oz - kWindowBefore, hi_z = oz + kWindowAfter;
    const gpu::ivec4& p = previous_[i];
    const std::int32_t plo_x = p.x - kWindowBefore, phi_x = p.x + kWindowAfter;
    const std::int32_t plo_z = p.y - kWindowBefore, phi_z = p.y + kWindowAfter;
    const std::int32_t first_x = FloorDiv(lo_x, 8) * 8, last_x = FloorDiv(hi_x, 8) * 8;
    const std::int32_t first_z = FloorDiv(lo_z, 8) * 8, last_z = FloorDiv(hi_z, 8) * 8;
    for (std::int32_t tz = first_z; tz <= last_z; tz += 8) {
      const std::int32_t z0 = std::max(tz, lo_z), z1 = std::min(tz + 7, hi_z);
      const bool z_kept = Inside(z0, z1, plo_z, phi_z);
      for (std::int32_t tx = first_x; tx <= last_x; tx += 8) {
        if (valid_ && z_kept && Inside(std::max(tx, lo_x), std::min(tx + 7, hi_x), plo_x, phi_x)) continue;
        Queue(i, tx, tz);
      }
    }
    for (const std::uint64_t key : changed_chunks_) {
      const std::int64_t cx = worldgen::ChunkKeyX(key), cz = worldgen::ChunkKeyZ(key);
      const std::int64_t scale = std::int64_t{1} << i;
      const std::int32_t x0 = std::max<std::int64_t>(lo_x, FloorDiv(64 * cx, scale));
      const std::int32_t x1 = std::min<std::int64_t>(hi_x, FloorDiv(64 * cx + 63, scale));
      const std::int32_t z0 = std::max<std::int64_t>(lo_z, FloorDiv(64 * cz, scale));
      const std::int32_t z1 = std::min<std::int64_t>(hi_z, FloorDiv(64 * cz + 63, scale));
      if (x0 > x1 || z0 > z1) continue;
      for (std::int32_t tz = FloorDiv(z0, 8) * 8; tz <= z1; tz += 8)
        for (std::int32_t tx = FloorDiv(x0, 8) * 8; tx <= x1; tx += 8) Queue(i, tx, tz);
    }
    previous_[i] = {ox, oz, 0, 0};
  }
  valid_ = true;
  changed_chunks_.clear();

  for (const UpdateTile& t : deferred_) {
    if (t.level >= levels) continue;
    const gpu::ivec4& o = constants_.levels[t.level];
    if (t.x < o.x + 252 && o.x - 4 < t.x + 8 && t.z < o.y + 252 && o.y - 4 < t.z + 8) Queue(t.level, t.x, t.z);
  }
  deferred_.clear();

  std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
    return a.order != b.order ? a.order < b.order : a.key < b.key;
  });
  tiles_.clear();
  std::uint64_t last_key = 0;
  for (std::size_t n = 0; n < candidates_.size(); ++n) {
    if (n != 0 && candidates_[n].key == last_key) continue;
    last_key = candidates_[n].key;
    if (cap_ != 0 && tiles_.size() >= cap_) {
      deferred_.push_back(candidates_[n].tile);
    } else {
      tiles_.push_back(candidates_[n].tile);
    }
  }

  inflight_heights_.swap(staged_heights_);
  inflight_bands_.swap(staged_bands_);
  staged_heights_.clear();
  staged_bands_.clear();
  page_uploads_.clear();
  for (std::size_t j = 0; j < staged_uploads_.size(); ++j) {
    const Staged& s = staged_uploads_[j];
    page_uploads_.push_back({s.page, worldgen::ChunkKeyX(s.chunk_key), worldgen::ChunkKeyZ(s.chunk_key),
                             inflight_heights_.data() + j * worldgen::kChunkSampleCount,
                             inflight_bands_.data() + j * worldgen::kChunkSampleCount});
  }
  staged_uploads_.clear();

  constants_.update_tile_count = static_cast<std::uint32_t>(tiles_.size());
  ClipmapFrame frame;
  frame.constants = constants_;
  frame.page_uploads = page_uploads_.data();
  frame.page_upload_count = page_uploads_.size();
  frame.update_tiles = tiles_.data();
  frame.update_tile_count = tiles_.size();
  frame.page_table = page_table_.data();
  frame.page_table_count = page_table_.size();
  frame.page_table_changed = page_table_changed_ ? 1 : 0;
  frame.draw_groups = (levels * 961 + 31) / 32;
  frame.deferred = deferred_.size();
  page_table_changed_ = false;
  return frame;
}

}  // namespace kemlin::terrain
