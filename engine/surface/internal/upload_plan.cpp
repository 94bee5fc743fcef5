#include "engine/surface/internal/upload_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kemlin::surface {
namespace {

constexpr std::uint64_t kChosen = std::uint64_t{1} << 63;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
std::int64_t Mod(std::int64_t a, std::int64_t n) { return a - FloorDiv(a, n) * n; }

std::uint32_t Byte(std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 255)); }

}  // namespace

SurfaceClipmap PlaceWindow(double x_m, double z_m, float texel_m, std::uint32_t resolution) {
  SurfaceClipmap window{0, 0, texel_m, resolution, 0};
  const double tx = std::floor(x_m / texel_m), tz = std::floor(z_m / texel_m);
  constexpr double kLimit = 1073741823.5;
  if (resolution < 32 || resolution % 32 != 0 || !(texel_m > 0) || !std::isfinite(tx) || !std::isfinite(tz) ||
      std::fabs(tx) > kLimit || std::fabs(tz) > kLimit) {
    return window;
  }
  const std::int64_t half = resolution / 64;
  window.origin_x = static_cast<std::int32_t>((FloorDiv(static_cast<std::int64_t>(tx), 32) - half) * 32);
  window.origin_z = static_cast<std::int32_t>((FloorDiv(static_cast<std::int64_t>(tz), 32) - half) * 32);
  window.valid = 1;
  return window;
}

std::uint32_t PaletteWord(float r, float g, float b) {
  auto channel = [](float v) {
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint32_t>(std::lroundf(std::sqrt(c) * 255.0f));
  };
  return channel(r) | channel(g) << 8 | channel(b) << 16;
}

void PackStateTile(const detail::Map& map, std::int32_t tile_x, std::int32_t tile_z, std::span<std::uint32_t> out) {
  std::fill(out.begin(), out.end(), 0u);
  if (out.size() < tiles::kTileCells) return;
  const tiles::TileCoord tile{tile_x, tile_z};
  if (!map.revisions().contains(tiles::PackTile(tile))) return;
  std::vector<std::int32_t> layer(tiles::kTileCells);
  for (int k = 0; k < 4; ++k) {
    map.field().ReadBlock(0, tile, k, layer);
    for (int i = 0; i < tiles::kTileCells; ++i) {
      out[static_cast<std::size_t>(i)] |= Byte((std::int64_t{layer[static_cast<std::size_t>(i)]} + 0x8000) >> 16) << (8 * k);
    }
  }
  map.field().ReadBlock(0, tile, detail::kSoak, layer);
  const double capacity = std::max(map.soak_capacity(), 1.0);
  for (int i = 0; i < tiles::kTileCells; ++i) {
    const std::int32_t soak = layer[static_cast<std::size_t>(i)];
    if (soak <= 0) continue;
    const auto wet = static_cast<std::uint32_t>(std::lround(std::min(soak / capacity, 1.0) * 255.0));
    std::uint32_t& word = out[static_cast<std::size_t>(i)];
    word = (word & ~0xFFu) | std::max(word & 0xFFu, wet);
  }
}

void PackCoatTile(const detail::Map& map, std::int32_t tile_x, std::int32_t tile_z, const CoatPalette& palette,
                  std::span<std::uint32_t> out) {
  std::fill(out.begin(), out.end(), 0u);
  if (out.size() < tiles::kTileCells) return;
  const tiles::TileCoord tile{tile_x, tile_z};
  if (!map.revisions().contains(tiles::PackTile(tile))) return;
  std::vector<std::int32_t> amount(tiles::kTileCells), matter(tiles::kTileCells);
  map.field().ReadBlock(0, tile, detail::kCoat, amount);
  if (std::all_of(amount.begin(), amount.end(), [](std::int32_t a) { return a == 0; })) return;
  map.field().ReadBlock(0, tile, detail::kCoatMatter, matter);
  const double t = map.texel_m();
  const double cover = std::max(t * t * 1e6 * static_cast<double>(palette.coat_cover_mm), 1.0);
  for (std::size_t i = 0; i < tiles::kTileCells; ++i) {
    const std::int32_t m = matter[i];
    if (amount[i] <= 0 || m < 1 || static_cast<std::size_t>(m) > palette.words.size()) continue;
    const double f = std::min(amount[i] / cover, 1.0);
    const std::uint32_t p = palette.words[static_cast<std::size_t>(m - 1)];
    const auto scale = [f](std::uint32_t c) { return static_cast<std::uint32_t>(std::lround((c & 0xFFu) * f)); };
    out[i] = scale(p) | scale(p >> 8) << 8 | scale(p >> 16) << 16 |
             static_cast<std::uint32_t>(std::lround(255.0 * f)) << 24;
  }
}

void PlanSurfaceUploads(const detail::Map& map, const SurfaceClipmap& window, std::span<const SurfaceGpuSlot> slots,
                        std::uint32_t max_uploads, SurfaceUploadBatch& batch, const CoatPalette& palette) {
  batch.words.clear();
  batch.targets.clear();
  batch.commits.clear();
  batch.candidates.clear();
  batch.target_count = batch.upload_count = batch.clear_count = batch.backlog = 0;
  const std::int64_t n = window.resolution / 32;
  if (n == 0 || window.valid == 0 || slots.size() != static_cast<std::size_t>(n * n)) return;
  const std::int64_t e = FloorDiv(window.origin_x, 32), d = FloorDiv(window.origin_z, 32);
  const std::int64_t half = window.resolution / 64;
  const auto& revisions = map.revisions();

  struct Shown {
    std::int32_t x, z;
    const std::uint64_t* revision;  // null when the tile is not resident
  };
  std::vector<Shown> shown(slots.size());
  for (std::int64_t r = 0; r < n; ++r) {
    for (std::int64_t c = 0; c < n; ++c) {
      const std::int64_t oc = Mod(c - e, n), orow = Mod(r - d, n);
      const auto index = static_cast<std::size_t>(r * n + c);
      Shown& s = shown[index];
      s.x = static_cast<std::int32_t>(e + oc);
      s.z = static_cast<std::int32_t>(d + orow);
      const auto found = revisions.find(tiles::PackTile({s.x, s.z}));
      s.revision = found != revisions.end() ? &found->second : nullptr;
      if (s.revision == nullptr) continue;
      const SurfaceGpuSlot& slot = slots[index];
      if (slot.known == 1 && slot.has_data == 1 && slot.tile_x == s.x && slot.tile_z == s.z &&
          slot.revision == *s.revision) {
        continue;
      }
      const auto ring = static_cast<std::uint64_t>(std::max(std::llabs(oc - half), std::llabs(orow - half)));
      batch.candidates.push_back(ring << 32 | static_cast<std::uint64_t>(index));
    }
  }
  std::sort(batch.candidates.begin(), batch.candidates.end());
  const std::size_t uploads = std::min<std::size_t>(batch.candidates.size(), max_uploads);
  batch.backlog = static_cast<std::uint32_t>(batch.candidates.size() - uploads);
  std::vector<bool> uploading(slots.size(), false);
  for (std::size_t i = 0; i < uploads; ++i) {
    const auto index = static_cast<std::uint32_t>(batch.candidates[i]);
    uploading[index] = true;
    batch.targets.push_back(index);
    batch.candidates[i] |= kChosen;
  }
  for (std::size_t index = 0; index < slots.size(); ++index) {
    if (uploading[index]) continue;
    const SurfaceGpuSlot& slot = slots[index];
    const Shown& s = shown[index];
    if (slot.known == 1 && slot.has_data == 0) continue;
    if (slot.known == 1 && slot.has_data == 1 && slot.tile_x == s.x && slot.tile_z == s.z && s.revision != nullptr) {
      continue;
    }
    batch.targets.push_back(static_cast<std::uint32_t>(index));
  }
  batch.target_count = static_cast<std::uint32_t>(batch.targets.size());
  batch.upload_count = static_cast<std::uint32_t>(uploads);
  batch.clear_count = batch.target_count - batch.upload_count;

  batch.words.assign(4 * batch.targets.size() + kBlockWords * uploads, 0u);
  batch.commits.reserve(batch.targets.size());
  for (std::size_t t = 0; t < batch.targets.size(); ++t) {
    const std::uint32_t index = batch.targets[t];
    const Shown& s = shown[index];
    std::uint32_t* header = batch.words.data() + 4 * t;
    header[0] = static_cast<std::uint32_t>(index % n);
    header[1] = static_cast<std::uint32_t>(index / n);
    if (t < uploads) {
      const std::size_t offset = 4 * batch.targets.size() + kBlockWords * t;
      header[2] = static_cast<std::uint32_t>(offset);
      const std::span<std::uint32_t> block(batch.words.data() + offset, kBlockWords);
      PackStateTile(map, s.x, s.z, block.first(tiles::kTileCells));
      PackCoatTile(map, s.x, s.z, palette, block.subspan(tiles::kTileCells));
      batch.commits.push_back({s.x, s.z, *s.revision, 1, 1});
    } else {
      header[2] = kClearBlock;
      batch.commits.push_back({s.x, s.z, 0, 0, 1});
    }
  }
}

}  // namespace kemlin::surface
