// Fuzzes the saved ground: the input is a list of records {key: 8 bytes, length: 2 bytes,
// bytes}. A refused list must leave the map as it was; an accepted one must save and
// restore again to the same tiles.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "engine/surface/internal/state.h"

namespace {

using kemlin::serialize::StateChunk;
using kemlin::surface::detail::Map;

std::map<std::uint64_t, std::vector<std::uint8_t>> Tiles(const Map& map) {
  std::map<std::uint64_t, std::vector<std::uint8_t>> out;
  map.field().ForEachTile(0, [&](std::uint64_t key, std::span<const std::uint8_t> bytes) {
    out[key].assign(bytes.begin(), bytes.end());
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<StateChunk> records;
  std::size_t at = 0;
  while (size - at >= 10) {
    StateChunk record;
    std::memcpy(&record.key, data + at, 8);
    std::uint16_t length = 0;
    std::memcpy(&length, data + at + 8, 2);
    at += 10;
    const std::size_t take = std::min<std::size_t>(length, size - at);
    record.bytes.assign(data + at, data + at + take);
    at += take;
    records.push_back(std::move(record));
  }
  const std::vector<std::uint64_t> matters = {7, 9};

  Map map({});
  kemlin::surface::SurfaceDeposit deposit{3, 3, 1, 1, 5};
  map.Deposit(deposit);
  map.Apply({});
  const auto before = Tiles(map);
  const std::uint64_t revision = map.revision();
  if (!kemlin::surface::RestoreSurface(map, matters, records).empty()) {
    if (Tiles(map) != before || map.revision() != revision) std::abort();
    return 0;
  }
  std::vector<StateChunk> saved;
  kemlin::surface::SaveSurface(map, matters, saved);
  Map again({});
  if (!kemlin::surface::RestoreSurface(again, matters, saved).empty()) std::abort();
  if (Tiles(again) != Tiles(map) || again.tick() != map.tick() || again.cursor() != map.cursor()) std::abort();
  // The restored map must take more work without trouble.
  again.Splat({1, 1, 3, 0.5f, {1, 2, 3, 1}, {1, 1, 1, 1}});
  again.Apply({1, 1, 1, 1, 1, 1, 1});
  (void)again.Sample(1, 1);
  return 0;
}
