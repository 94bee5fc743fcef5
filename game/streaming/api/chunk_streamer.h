#pragma once

// Which chunks the streamer loads and keeps: chunks of viewer positions, the known-chunk
// set and the nearest-first candidate walk.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/ecs/api/world_types.h"

namespace kemlin::streaming {

struct ViewerPoint {
  double x = 0, y = 0, z = 0;
};

// A viewer's chunk and its position in whole centimetres (ties to even), or none when the
// position is not finite or its chunk does not fit 32 bits.
struct ViewerChunk {
  ecs::ChunkCoord chunk;
  std::int64_t cx_cm = 0;
  std::int64_t cz_cm = 0;
};
std::optional<ViewerChunk> ChunkOfViewer(const ViewerPoint& position);

// dx² + dz² ≤ r² in 64 bits.
bool WithinRadius(ecs::ChunkCoord chunk, ecs::ChunkCoord viewer, std::int32_t radius);
// True when no viewer has the chunk within `unload_radius`.
bool OutOfReach(std::uint64_t key, std::span<const ViewerChunk> viewers, std::int32_t unload_radius);

// Open-addressed set of chunk keys; the all-ones key (chunk (−1, −1)) lives in a flag.
class KnownChunks {
 public:
  void Insert(std::uint64_t key);
  bool Contains(std::uint64_t key) const;
  void Clear();
  std::size_t size() const { return count_ + (all_ones_ ? 1 : 0); }

 private:
  std::vector<std::uint64_t> entries_;
  std::size_t count_ = 0;
  bool all_ones_ = false;
};

// Keys of the missing chunks within `radius` of some viewer, nearest first (centimetre
// distance to the chunk centre, then z, then x), each once.
void CollectCandidates(std::span<const ViewerChunk> viewers, std::int32_t radius, const KnownChunks& known,
                       std::vector<std::uint64_t>& out);

}  // namespace kemlin::streaming
