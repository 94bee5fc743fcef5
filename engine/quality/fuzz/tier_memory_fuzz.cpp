// The tier memory file as anyone may have edited it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/quality/internal/tier_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<kemlin::quality::RememberedTier> remembered = kemlin::quality::ParseTierMemory(text);
  if (remembered) {
    // What was read came from the text and names a tier.
    if (remembered->tier > kemlin::quality::kUltra) std::abort();
    if (remembered->gpu.size() > size) std::abort();
  }
  return 0;
}
