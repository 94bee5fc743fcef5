// Saved free bodies are outside input: restore any bytes cut into chunks; what restores
// saves, restores and saves again to the same chunks, and steps without fault.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/matter/body/api/body_state.h"
#include "engine/matter/body/internal/body_step.h"
#include "engine/matter/body/internal/test_support.h"
#include "engine/serialize/fuzz/state_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::matter::body;
  const std::vector<kemlin::serialize::StateChunk> chunks = kemlin::serialize::fuzz::SplitIntoChunks(data, size, 1);
  static const kemlin::matter::MatterTable table = test::SmallTable();
  BodyWorld world;
  if (!RestoreBodyChunks(chunks, table, world)) return 0;
  std::vector<kemlin::serialize::StateChunk> saved;
  SaveBodyChunks(world, table, saved);
  BodyWorld again;
  if (!RestoreBodyChunks(saved, table, again)) __builtin_trap();
  std::vector<kemlin::serialize::StateChunk> resaved;
  SaveBodyChunks(again, table, resaved);
  if (resaved != saved) __builtin_trap();

  // A few ticks of what was restored, handing back to a ledger with the usual channels.
  kemlin::matter::ExchangeLedger ledger;
  world.body_channel = static_cast<std::int16_t>(ledger.OpenAccount("body"));
  world.flow_channel = static_cast<std::int16_t>(ledger.OpenAccount("flow"));
  ledger.OpenAccount("vessel");
  BodyCommands commands;
  const BodyTuning tuning;
  for (int tick = 0; tick < 3; ++tick) {
    RunBodyStep(world, commands, ledger, table, nullptr, tuning, nullptr);
    ledger.Seal();
  }
  return 0;
}
