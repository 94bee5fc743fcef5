#include "engine/crash/internal/deadline.h"

#include <gtest/gtest.h>

namespace kemlin::crash::internal {
namespace {

TEST(Deadline, HugeTimeoutsSaturateInsteadOfWrapping) {
  const struct {
    std::int64_t now_ns;
    std::int64_t timeout_ms;
    std::int64_t deadline_ns;
  } cases[] = {
      {1'000, 0, 1'000},
      {1'000, -5, 1'000},
      {1'000, std::numeric_limits<std::int64_t>::min(), 1'000},
      {1'000, 3, 3'001'000},
      {0, kLatestNs / 1'000'000, kLatestNs / 1'000'000 * 1'000'000},
      {0, kLatestNs / 1'000'000 + 1, kLatestNs},
      {1'000, std::numeric_limits<std::int64_t>::max(), kLatestNs},
      // The product fits, the sum does not.
      {kLatestNs - 1'500'000, 2, kLatestNs},
      {kLatestNs - 2'000'000, 2, kLatestNs},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(DeadlineAfterMs(test.now_ns, test.timeout_ms), test.deadline_ns)
        << test.now_ns << " + " << test.timeout_ms << " ms";
  }
}

}  // namespace
}  // namespace kemlin::crash::internal
