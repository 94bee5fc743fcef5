#pragma once

// Deadlines on the steady clock's nanosecond count. A timeout too large for the clock
// saturates at the latest time it can name, rather than wrapping into the past and
// firing at once.

#include <cstdint>
#include <limits>

namespace kemlin::crash::internal {

inline constexpr std::int64_t kLatestNs = std::numeric_limits<std::int64_t>::max();

// `now_ns` plus `timeout_ms`; a timeout of zero or less is due at once.
constexpr std::int64_t DeadlineAfterMs(std::int64_t now_ns, std::int64_t timeout_ms) {
  if (timeout_ms <= 0) return now_ns;
  if (timeout_ms > kLatestNs / 1'000'000) return kLatestNs;
  const std::int64_t span = timeout_ms * 1'000'000;
  return now_ns > kLatestNs - span ? kLatestNs : now_ns + span;
}

}  // namespace kemlin::crash::internal
