// Fuzzes the reader of stored erosion maps (cache files on disk): any bytes are either
// refused or give a map whose own serialization reads back to the same map.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "game/worldgen/api/shared_erosion_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kemlin::worldgen::ErosionMap map;
  if (!kemlin::worldgen::ParseErosionMap(std::span<const std::uint8_t>(data, size), map)) return 0;
  const std::vector<std::uint8_t> again = kemlin::worldgen::SerializeErosionMap(map);
  kemlin::worldgen::ErosionMap reread;
  if (!kemlin::worldgen::ParseErosionMap(again, reread) || reread.content_hash != map.content_hash) std::abort();
  return 0;
}
