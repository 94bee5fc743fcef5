#pragma once

// The map saved with the world: the block "kemlin::surface::Skin" holds one record per
// tile (the tile field's record key and bytes), the keys of the matters the coat layer
// refers to, and a header {tick, texel_m, drained[, cursor]}. Saved state is outside
// input: a restore that finds anything wrong leaves the map as it was.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/serialize/api/state_store.h"
#include "engine/surface/internal/map.h"

namespace kecs {
class world;
}

namespace kemlin::surface {

inline constexpr const char* kSkinBlock = "kemlin::surface::Skin";
inline constexpr std::uint64_t kHeaderKey = 0xFFFFFFFFFFFFFFFFull;
inline constexpr std::uint64_t kMattersKey = 0xFFFFFFFFFFFFFFFEull;

// Appends the map's records; `matter_keys` are the matter table's keys in table order.
void SaveSurface(const detail::Map& map, std::span<const std::uint64_t> matter_keys,
                 std::vector<serialize::StateChunk>& out);

// Replaces the map's contents with the saved ones, with coat matters moved to their place
// in `matter_keys`. The empty text on success, else why the records were refused (the map
// is then unchanged).
std::string RestoreSurface(detail::Map& map, std::span<const std::uint64_t> matter_keys,
                           std::span<const serialize::StateChunk> records);

// Registers the block with the world's state registry.
void AddSurfaceState(kecs::world& world);

}  // namespace kemlin::surface
