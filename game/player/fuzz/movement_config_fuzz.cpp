// Fuzzes the movement settings reader: any bytes give settings or none, never a crash or a
// read outside the buffer; settings that read are read the same way twice.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "game/player/api/player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::optional<kemlin::player::Movement> first = kemlin::player::ReadPlayerConfig(bytes);
  const std::optional<kemlin::player::Movement> second = kemlin::player::ReadPlayerConfig(bytes);
  if (first.has_value() != second.has_value()) std::abort();
  if (first && std::memcmp(&*first, &*second, sizeof(kemlin::player::Movement)) != 0) std::abort();
  return 0;
}
