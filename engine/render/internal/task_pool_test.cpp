#include "engine/render/internal/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "engine/render/api/pack_half.h"

namespace kemlin::render {
namespace {

TEST(PackHalf2, RoundsToNearestEven) {
  const struct {
    float a;
    float b;
    std::uint32_t packed;
  } cases[] = {
      {1.0f, -2.0f, 0xC0003C00u},
      {65504.0f, 65520.0f, 0x7C007BFFu},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0x00007E00u},
      {-std::numeric_limits<float>::quiet_NaN(), -0.0f, 0x8000FE00u},
      {std::ldexp(1.0f, -26), std::numeric_limits<float>::infinity(), 0x7C000000u},
      {65519.0f, -65520.0f, 0xFC007BFFu},
      {std::ldexp(1.0f, -24), std::ldexp(1.0f, -25), 0x00000001u},       // 2^-25 ties to even: 0
      {std::ldexp(3.0f, -25), std::ldexp(1.0f, -14), 0x04000002u},       // 1.5 units ties up to 2
      {1.0f + std::ldexp(1.0f, -11), 1.0f + std::ldexp(3.0f, -11), 0x3C023C00u},  // ties to even
      {0.1f, 2049.0f, 0x68002E66u},
  };
  for (const auto& c : cases) EXPECT_EQ(PackHalf2(c.a, c.b), c.packed) << c.a << " " << c.b;
}

TEST(TaskPool, RunsEveryTaskAndStartsAgainAfterWaitAll) {
  TaskPool pool(6);
  EXPECT_EQ(pool.ThreadCount(), 6u);
  pool.WaitAll();  // nothing queued: returns at once
  std::atomic<int> sum{0};
  for (int i = 1; i <= 100; ++i) pool.Submit([&sum, i] { sum += i; });
  pool.WaitAll();
  EXPECT_EQ(sum.load(), 5050);
  EXPECT_EQ(pool.Queued(), 0u);
  pool.Submit([&sum] { sum += 1; });
  EXPECT_EQ(pool.Queued(), 1u);
  pool.WaitAll();
  EXPECT_EQ(sum.load(), 5051);
}

TEST(TaskPool, DestroyingRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(2);
    for (int i = 0; i < 50; ++i) pool.Submit([&ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace kemlin::render
