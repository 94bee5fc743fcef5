#include "game/streaming/api/chunk_streamer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/jobs/api/scratch.h"
#include "game/streaming/api/settings.h"

namespace kemlin::streaming {
namespace {

constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
constexpr double kChunkCm = 6400.0;

std::uint64_t Swapped(std::uint64_t key) { return (key >> 32) | (key << 32); }

std::uint64_t Mix(std::uint64_t v) {
  v ^= v >> 30;
  v *= 0xbf58476d1ce4e5b9ULL;
  v ^= v >> 27;
  v *= 0x94d049bb133111ebULL;
  v ^= v >> 31;
  return v;
}

struct Candidate {
  std::uint64_t key;
  std::int64_t distance;
};

}  // namespace

std::optional<ViewerChunk> ChunkOfViewer(const ViewerPoint& position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.z)) return std::nullopt;
  // Centimetres rounded half to even (nearbyint under the default rounding mode).
  const double cx = std::nearbyint(position.x * 100.0);
  const double cz = std::nearbyint(position.z * 100.0);
  const double chunk_x = std::floor(cx / kChunkCm);
  const double chunk_z = std::floor(cz / kChunkCm);
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (chunk_x < lo || chunk_x > hi || chunk_z < lo || chunk_z > hi) return std::nullopt;
  ViewerChunk out;
  out.cx_cm = static_cast<std::int64_t>(cx);
  out.cz_cm = static_cast<std::int64_t>(cz);
  // Exact integer division: the double quotient can round across a border near it.
  auto floor_div = [](std::int64_t a) { return a >= 0 ? a / 6400 : -((-a + 6399) / 6400); };
  out.chunk = {static_cast<std::int32_t>(floor_div(out.cx_cm)), static_cast<std::int32_t>(floor_div(out.cz_cm))};
  return out;
}

bool WithinRadius(ecs::ChunkCoord chunk, ecs::ChunkCoord viewer, std::int32_t radius) {
  const std::int64_t dx = static_cast<std::int64_t>(chunk.x) - viewer.x;
  const std::int64_t dz = static_cast<std::int64_t>(chunk.z) - viewer.z;
  const std::int64_t r = radius;
  // dx² + dz² can exceed 63 bits for far chunks; either term alone above r² decides it.
  const std::uint64_t dx2 = static_cast<std::uint64_t>(dx * dx);
  const std::uint64_t dz2 = static_cast<std::uint64_t>(dz * dz);
  const std::uint64_t r2 = static_cast<std::uint64_t>(r * r);
  return dx2 <= r2 && dz2 <= r2 && dx2 + dz2 <= r2;
}

bool OutOfReach(std::uint64_t key, std::span<const ViewerChunk> viewers, std::int32_t unload_radius) {
  const ecs::ChunkCoord chunk = ecs::ChunkCoordOfKey(key);
  for (const ViewerChunk& viewer : viewers) {
    if (WithinRadius(chunk, viewer.chunk, unload_radius)) return false;
  }
  return true;
}

void KnownChunks::Insert(std::uint64_t key) {
  if (key == kEmpty) {
    all_ones_ = true;
    return;
  }
  if (entries_.size() < 2 * count_ + 2) {
    std::vector<std::uint64_t> old = std::move(entries_);
    entries_.assign(std::max<std::size_t>(64, 2 * old.size()), kEmpty);
    count_ = 0;
    for (std::uint64_t value : old) {
      if (value != kEmpty) Insert(Swapped(value));
    }
  }
  const std::uint64_t value = Swapped(key);
  const std::size_t mask = entries_.size() - 1;
  for (std::size_t i = Mix(value) & mask;; i = (i + 1) & mask) {
    if (entries_[i] == value) return;
    if (entries_[i] == kEmpty) {
      entries_[i] = value;
      ++count_;
      return;
    }
  }
}

bool KnownChunks::Contains(std::uint64_t key) const {
  if (key == kEmpty) return all_ones_;
  if (entries_.empty()) return false;
  const std::uint64_t value = Swapped(key);
  const std::size_t mask = entries_.size() - 1;
  for (std::size_t i = Mix(value) & mask;; i = (i + 1) & mask) {
    if (entries_[i] == value) return true;
    if (entries_[i] == kEmpty) return false;
  }
}

void KnownChunks::Clear() {
  std::fill(entries_.begin(), entries_.end(), kEmpty);
  count_ = 0;
  all_ones_ = false;
}

void CollectCandidates(std::span<const ViewerChunk> viewers, std::int32_t radius, const KnownChunks& known,
                       std::vector<std::uint64_t>& out) {
  out.clear();
  if (radius < 0) return;
  radius = std::min(radius, kMaxLoadRadiusChunks);
  jobs::Scratch scratch;
  std::pmr::vector<Candidate> pairs(scratch.Resource());
  for (const ViewerChunk& viewer : viewers) {
    for (std::int64_t dz = -radius; dz <= radius; ++dz) {
      for (std::int64_t dx = -radius; dx <= radius; ++dx) {
        if (dx * dx + dz * dz > static_cast<std::int64_t>(radius) * radius) continue;
        const ecs::ChunkCoord chunk{static_cast<std::int32_t>(viewer.chunk.x + dx),
                                    static_cast<std::int32_t>(viewer.chunk.z + dz)};
        const std::uint64_t key = ecs::ChunkKey(chunk);
        if (known.Contains(key)) continue;
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (const ViewerChunk& other : viewers) {
          const std::int64_t ex = other.cx_cm - 6400 * static_cast<std::int64_t>(chunk.x) - 3200;
          const std::int64_t ez = other.cz_cm - 6400 * static_cast<std::int64_t>(chunk.z) - 3200;
          best = std::min(best, ex * ex + ez * ez);
        }
        pairs.push_back({key, best});
      }
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const Candidate& a, const Candidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    const ecs::ChunkCoord ca = ecs::ChunkCoordOfKey(a.key), cb = ecs::ChunkCoordOfKey(b.key);
    if (ca.z != cb.z) return ca.z < cb.z;
    return ca.x < cb.x;
  });
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0 && pairs[i].key == pairs[i - 1].key && pairs[i].distance == pairs[i - 1].distance) continue;
    out.push_back(pairs[i].key);
  }
}

}  // namespace kemlin::streaming
