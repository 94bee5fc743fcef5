#include "engine/procgen/api/cell_key.h"

#include <xxhash.h>

#include <stdexcept>
#include <tuple>

#include "engine/procgen/internal/bytes.h"

namespace kemlin::procgen {

PointId MakePointId(std::uint64_t seed, const CellKey& key, std::uint64_t word) {
  return MakePointIdFromHash(seed, HashCellKey(key), word);
}

PointId MakePointIdFromHash(std::uint64_t seed, std::uint64_t key_hash, std::uint64_t word) {
  std::uint8_t bytes[16];
  StoreLe64(bytes, key_hash);
  StoreLe64(bytes + 8, word);
  const XXH128_hash_t digest = XXH3_128bits_withSeed(bytes, sizeof bytes, seed);
  return PointId{digest.high64 & ~(1ull << 63), digest.low64};
}

bool PointPriorityAfter(const PointId& a, const PointId& b) {
  const auto priority = [](const PointId& id) { return HashChain(0).Add(id.w0).Add(id.w1).Add(6).value(); };
  return std::make_tuple(priority(a), a.w0, a.w1) > std::make_tuple(priority(b), b.w0, b.w1);
}

std::vector<CellKey> CellRing(const CellKey& key, std::int64_t n) {
  std::vector<CellKey> ring;
  if (n < 0) return ring;
  // (2n + 1)² > 2^60 exactly when 2n + 1 > 2^30.
  if (n > (std::int64_t{1} << 29) - 1) throw std::length_error("procgen: cell ring too large");
  const std::int64_t side = 2 * n + 1;
  ring.reserve(static_cast<std::size_t>(side * side));
  for (std::int64_t dy = -n; dy <= n; ++dy) {
    for (std::int64_t dx = -n; dx <= n; ++dx) {
      CellKey cell = key;
      cell.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(key.x) + static_cast<std::uint32_t>(dx));
      cell.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(key.y) + static_cast<std::uint32_t>(dy));
      ring.push_back(cell);
    }
  }
  return ring;
}

}  // namespace kemlin::procgen
