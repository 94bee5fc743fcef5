// Saved vessels are outside input: restore any bytes split into chunks; what restores
// saves and restores to the same bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matter/vessel/internal/test_table.h"
#include "engine/matter/vessel/internal/vessel_world.h"
#include "engine/serialize/fuzz/state_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::matter::vessel;
  std::vector<kemlin::serialize::StateChunk> chunks = kemlin::serialize::fuzz::SplitIntoChunks(data, size, 1);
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
