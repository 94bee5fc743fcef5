// Fuzzes the launch values read from outside at start: the launcher's start time from
// the environment, and the back-end and tier names.

#include "game/app/startup/api/startup_clock.h"
#include "game/app/startup/internal/resolve.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::app;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int64_t> launcher = ParseLaunchNs(text);
  if (launcher && (text.empty() || text.size() > 31)) std::abort();
  // Whatever the launcher claims, the origin is the process's start or at most 60 s before.
  constexpr std::int64_t kStart = 1'700'000'000'000'000'000;
  const std::int64_t origin = ChooseOrigin(kStart, launcher);
  if (origin > kStart || kStart - origin > 60'000'000'000) std::abort();
  const auto backend = startup::ParseBackend(text);
  if (backend && *backend > 4) std::abort();
  const auto tier = startup::ParseTier(text);
  if (tier && *tier > 3) std::abort();
  return 0;
}
