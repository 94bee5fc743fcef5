// Saved vessels are outside input: restore any bytes split into chunks; what restores
// saves and restores to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matter/vessel/internal/test_table.h"
#include "engine/matter/vessel/internal/vessel_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::matter::vessel;
  std::vector<kemlin::serialize::StateChunk> chunks;
  // Chunks: 1-byte tag, 2-byte length, bytes.
  std::size_t at = 0;
  while (at + 3 <= size) {
    kemlin::serialize::StateChunk chunk;
    chunk.key = data[at];
    const std::size_t length = data[at + 1] | static_cast<std::size_t>(data[at + 2]) << 8;
    at += 3;
    const std::size_t take = length < size - at ? length : size - at;
    chunk.bytes.assign(data + at, data + at + take);
    at += take;
    chunks.push_back(std::move(chunk));
  }
  static const kemlin::matter::MatterTable table = test::SmallTable();
  VesselWorld w;
  if (!RestoreVesselStore(w, table, chunks)) return 0;
  std::vector<kemlin::serialize::StateChunk> saved;
  SaveVesselStore(w, table, saved);
  VesselWorld again;
  if (!RestoreVesselStore(again, table, saved)) __builtin_trap();
  std::vector<kemlin::serialize::StateChunk> resaved;
  SaveVesselStore(again, table, resaved);
  if (resaved != saved) __builtin_trap();
  return 0;
}
