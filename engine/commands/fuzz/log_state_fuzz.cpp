// Fuzzes the command log's snapshot state: whatever it accepts must encode back to the
// same bytes.

#include "engine/commands/internal/log_state.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::commands;
  CommandLog log;
  RegisterType(log, "intent", 32);
  RegisterType(log, "possess", 24);
  RegisterType(log, "body", 16);
  RegisterType(log, "none", 0);
  std::uint32_t tick = 0;
  std::vector<CommandRecord> pending;
  const std::span<const std::uint8_t> bytes(data, size);
  if (!DecodeLogState(bytes, log, tick, pending).empty()) return 0;
  log.tick = tick;
  log.pending = pending;
  const std::vector<std::uint8_t> again = EncodeLogState(log);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
