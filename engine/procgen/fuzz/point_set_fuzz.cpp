// Fuzzes the point set cache entry reader: an accepted entry writes back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/procgen/api/point_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kemlin::procgen::PointSet set;
  if (!kemlin::procgen::ReadPointSetEntry(std::span(data, size), set)) return 0;
  std::vector<std::uint8_t> again;
  kemlin::procgen::WritePointSetEntry(set, again);
  if (again != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
