// Fuzzes KEMLIN_LAUNCH_UNIX_NS, the launcher's start time: whatever the text claims, the
// boot clock's origin is the process's start or at most 60 s before it.

#include "engine/platform/api/startup_clock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kemlin::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int64_t> launcher = ParseLaunchNs(text);
  if (launcher && (text.empty() || text.size() > 31)) std::abort();
  constexpr std::int64_t kStart = 1'700'000'000'000'000'000;
  const std::int64_t origin = ChooseOrigin(kStart, launcher);
  if (origin > kStart || kStart - origin > 60'000'000'000) std::abort();
  return 0;
}
