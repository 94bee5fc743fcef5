#include "game/worldgen/api/flow_routing.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kemlin::worldgen {
namespace {

constexpr ErosionGrid kSmall{7};

std::vector<double> Flat(ErosionGrid grid, double h) { return std::vector<double>(static_cast<std::size_t>(grid.cells()), h); }

std::vector<std::size_t> PositionInFloodOrder(const FlowRouting& routing, std::size_t cells) {
  std::vector<std::size_t> position(cells, SIZE_MAX);
  for (std::size_t k = 0; k < routing.flood_order.size(); ++k) position[routing.flood_order[k]] = k;
  return position;
}

TEST(RouteFlow, AGridAtOrBelowSeaLevelHasNoFlood) {
  std::vector<double> heights = Flat(kSmall, -1.0);
  heights[24] = 0.0;  // exactly at sea level is still an outlet
  FlowRouting routing;
  RouteFlow(heights, 0.0, routing, kSmall);
  EXPECT_TRUE(routing.flood_order.empty());
  for (std::int32_t c = 0; c < kSmall.cells(); ++c) {
    EXPECT_EQ(routing.receiver[c], c);
    EXPECT_EQ(routing.direction[c], -1);
    EXPECT_EQ(routing.area[c], 256.0);
    EXPECT_EQ(routing.filled[c], heights[c]);
  }
}

TEST(RouteFlow, ACellJustAboveSeaLevelIsFlooded) {
  std::vector<double> heights = Flat(kSmall, -1.0);
  heights[24] = 0.000001;
  FlowRouting routing;
  RouteFlow(heights, 0.0, routing, kSmall);
  ASSERT_FALSE(routing.flood_order.empty());
  EXPECT_EQ(routing.flood_order.back(), 24u);
  EXPECT_NE(routing.receiver[24], 24);
  EXPECT_EQ(routing.filled[24], std::max(-1.0 + 0.00001, 0.000001));
}

TEST(RouteFlow, ABowlFillsToItsRimRisingPerFloodStep) {
  // A 7 × 7 grid: border at 5 m except one low notch at 2 m; inside a 1 m bowl.
  std::vector<double> heights = Flat(kSmall, 5.0);
  for (std::int32_t r = 1; r < 6; ++r) {
    for (std::int32_t c = 1; c < 6; ++c) heights[r * 7 + c] = 1.0;
  }
  heights[3] = 2.0;  // row 0, column 3
  FlowRouting routing;
  RouteFlow(heights, -10.0, routing, kSmall);
  // Every bowl cell is filled to the notch plus 0.00001 m per step of flood distance.
  for (std::int32_t r = 1; r < 6; ++r) {
    for (std::int32_t c = 1; c < 6; ++c) {
      const int steps = std::max(r, std::abs(c - 3));
      double want = 2.0;
      for (int s = 0; s < steps; ++s) want += 0.00001;
      EXPECT_EQ(routing.filled[r * 7 + c], want) << r << "," << c;
    }
  }
  // Water leaves through the notch: the notch collects every bowl cell.
  EXPECT_EQ(routing.receiver[1 * 7 + 3], 3);
  EXPECT_EQ(routing.area[3], 256.0 * 26);
  // Border cells have no receivers, whatever their neighbours.
  for (std::int32_t c = 0; c < kSmall.cells(); ++c) {
    if (kSmall.OnBorder(c)) {
      EXPECT_EQ(routing.receiver[c], c);
    }
  }
}

TEST(RouteFlow, TiesGoToTheLowerDirectionAxisBeforeDiagonal) {
  // A cone without depressions, so filled levels equal the heights around the centre.
  // With the centre at 16·√2 m, a diagonal neighbour at half of it and an axis neighbour
  // 8 m down give exactly equal slopes (0.5).
  const double top = kDiagonalLength;
  auto cone = [&] {
    std::vector<double> heights(49);
    for (std::int32_t r = 0; r < 7; ++r) {
      for (std::int32_t c = 0; c < 7; ++c) {
        const int ring = std::max(std::abs(r - 3), std::abs(c - 3));
        heights[r * 7 + c] = ring == 0 ? top : ring == 1 ? top - 1 : ring == 2 ? 5.0 : 1.0;
      }
    }
    return heights;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<int, double>> lows;  // direction from the centre, height
    int want_direction;
  };
  const Case cases[] = {
      {"two axis neighbours equally low", {{1, top - 8}, {0, top - 8}}, 0},
      {"an axis and a diagonal of equal slope", {{4, top / 2}, {2, top - 8}}, 2},
      {"the steeper diagonal", {{7, top / 2}, {3, top - 4}}, 7},
      {"equal diagonals", {{7, top / 2}, {5, top / 2}}, 5},
  };
  for (const Case& c : cases) {
    std::vector<double> heights = cone();
    const std::int32_t centre = 3 * 7 + 3;
    for (const auto& [d, h] : c.lows) heights[centre + kSmall.Step(d)] = h;
    FlowRouting routing;
    RouteFlow(heights, -100.0, routing, kSmall);
    EXPECT_EQ(routing.direction[centre], c.want_direction) << c.what;
    EXPECT_EQ(routing.receiver[centre], centre + kSmall.Step(c.want_direction)) << c.what;
  }
}

TEST(RouteFlow, ReceiversPrecedeDonorsAndAreasSumToTheGrid) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> height(-5.0, 50.0);
  std::vector<double> heights(static_cast<std::size_t>(kErosionCells));
  for (double& h : heights) h = height(rng);
  FlowRouting routing;
  RouteFlow(heights, 0.0, routing);
  const std::vector<std::size_t> position = PositionInFloodOrder(routing, heights.size());
  double outlet_area = 0;
  const ErosionGrid grid;
  for (std::int32_t c = 0; c < kErosionCells; ++c) {
    const std::int32_t r = routing.receiver[c];
    const bool outlet = grid.OnBorder(c) || 0.0 >= heights[c];
    if (outlet) {
      ASSERT_EQ(r, c);
      outlet_area += routing.area[c];
      continue;
    }
    ASSERT_NE(r, c) << "every flooded cell has a receiver";
    ASSERT_LT(position[r] == SIZE_MAX ? 0 : position[r], position[c]);
    ASSERT_GE(routing.filled[c], heights[c]);
    ASSERT_LT(routing.filled[r], routing.filled[c]);
  }
  EXPECT_EQ(outlet_area, 256.0 * kErosionCells);
}

}  // namespace
}  // namespace kemlin::worldgen
