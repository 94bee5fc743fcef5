// Fuzzes the launch values start-up reads by name: the back-end and the quality tier.

#include "game/app/startup/internal/resolve.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::app::startup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto backend = ParseBackend(text);
  if (backend && *backend > 4) std::abort();
  const auto tier = ParseTier(text);
  if (tier && *tier > 3) std::abort();
  return 0;
}
