// Saved air cells are outside input: restore any bytes split into records, and when they
// restore, saving them again must restore to the same store.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matter/air/api/air_store.h"
#include "engine/matter/air/internal/test_support.h"
#include "engine/serialize/fuzz/state_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::matter::air;
  std::vector<kemlin::serialize::StateChunk> records = kemlin::serialize::fuzz::SplitIntoChunks(data, size, 8);
  const kemlin::matter::MatterTable& table = test::BuiltInTable();
  AirStore store;
  if (!RestoreCells(store, table, records)) {
    if (!store.gases.empty() || !store.bricks.empty()) __builtin_trap();
    return 0;
  }
  // Saving and restoring settles after one round (a brick record without entries saves
  // nothing, so the first round may drop it): from then on the bytes stay the same.
  std::vector<kemlin::serialize::StateChunk> saved;
  SaveCells(store, table, saved);
  AirStore again;
  if (!RestoreCells(again, table, saved)) __builtin_trap();
  std::vector<kemlin::serialize::StateChunk> second;
  SaveCells(again, table, second);
  AirStore third;
  if (!RestoreCells(third, table, second)) __builtin_trap();
  std::vector<kemlin::serialize::StateChunk> resaved;
  SaveCells(third, table, resaved);
  if (resaved != second) __builtin_trap();
  // A step over whatever was restored never crashes.
  std::vector<GasTransfer> outbox;
  UpdateCells(store, table, nullptr, AirStepParams{}, outbox);
  return 0;
}
