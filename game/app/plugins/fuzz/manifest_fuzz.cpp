// Fuzzes the plugin manifest check with any bytes, in place and one byte off alignment
// (both must give the same answer), and reads the service lists of what passes.

#include "game/app/plugins/api/manifest.h"
#include "game/app/plugins/api/product.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::plugin;
  std::vector<std::uint64_t> storage(size / 8 + 2);
  auto* shifted = reinterpret_cast<std::uint8_t*>(storage.data()) + 1;
  if (size != 0) std::memcpy(shifted, data, size);
  const bool passes = CheckManifestBuffer(data, size);
  if (CheckManifestBuffer(shifted, size) != passes) std::abort();
  if (!passes) return 0;

  // Readers in place need an aligned buffer, as the built-in manifests are.
  std::vector<std::uint64_t> aligned(size / 8 + 1);
  std::memcpy(aligned.data(), data, size);
  const auto* bytes = reinterpret_cast<const std::byte*>(aligned.data());
  const Product over{"fuzz", {bytes, size}, {}, {}};
  const WiringInput input = ReadWiringInput(over);
  for (const WiringPlugin& plugin : input.plugins) {
    if (plugin.label.size() > size || plugin.module.size() > size) std::abort();
  }
  return 0;
}
