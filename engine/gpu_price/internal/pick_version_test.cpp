#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/gpu_price/api/price.h"

namespace kemlin::gpu_price {
namespace {

Price At(float per_ms, float margin = 1.0f) {
  Price price;
  price.per_ms = per_ms;
  price.switch_margin = margin;
  return price;
}

constexpr std::size_t kNone = 100;

TEST(PickVersion, MarginKeepsTheVersionInEffectUnlessTheOtherWinsByMore) {
  const std::vector<PricedVersion> menu = {{1.0f, 0.0f, 10.0f}, {2.0f, 1.0f, 4.0f}};
  const struct {
    float per_ms;
    std::size_t current;
    std::size_t chosen;
  } cases[] = {
      {5.0f, kNone, 1}, {5.0f, 0, 0}, {5.0f, 1, 1},  // costs 10 and 9: within the margin
      {4.0f, kNone, 1}, {4.0f, 0, 1},                // costs 10 and 8
      {100.0f, 1, 0},                                // 10 against 104
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PickVersion(menu, At(c.per_ms), c.current), c.chosen) << c.per_ms << " " << c.current;
  }
}

TEST(PickVersion, UntimedPicksTheLeastLossWithoutHysteresis) {
  const std::vector<PricedVersion> menu = {{1.0f, 0.0f, 4.5f}, {2.0f, 1.0f, 4.0f}, {3.0f, 0.5f, 4.0f}};
  for (const float price : {0.0f, -1.0f, std::nanf("")}) {
    EXPECT_EQ(PickVersion(menu, At(price), 0), 2u) << "least loss, ties to the lower ms";
  }
}

TEST(PickVersion, EdgesOfTheMenu) {
  EXPECT_EQ(PickVersion({}, At(5.0f), 0), 0u);
  std::vector<PricedVersion> ten(10, PricedVersion{1.0f, 1.0f, 10.0f});
  ten[9].loss = 0.0f;  // the best by far, but past the eight considered
  ten[8].loss = 0.0f;
  EXPECT_LT(PickVersion(ten, At(5.0f), kNone), 8u);
  EXPECT_LT(PickVersion(ten, At(0.0f), kNone), 8u);
  ten[3].loss = 2.0f;
  EXPECT_EQ(PickVersion(ten, At(5.0f), 9), 3u) << "a current index past the menu disables the margin";
  EXPECT_EQ(PickVersion(ten, At(5.0f), 8), 3u);
  const std::vector<PricedVersion> twins = {{1.0f, 1.0f, 2.0f}, {2.0f, 1.0f, 2.0f}};
  EXPECT_EQ(PickVersion(twins, At(3.0f), kNone), 0u) << "equal cost and ms: the earlier";
}

}  // namespace
}  // namespace kemlin::gpu_price
