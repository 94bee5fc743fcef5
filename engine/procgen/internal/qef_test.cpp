#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/procgen/api/volume.h"

namespace kemlin::procgen::volume {
namespace {

const Float3 kCellMin{0, 0, 0};
const Float3 kCellMax{1, 1, 1};

Float3 Unit(float x, float y, float z) {
  const float length = std::sqrt(x * x + y * y + z * z);
  return {x / length, y / length, z / length};
}

TEST(SolveQef, Cases) {
  struct Case {
    const char* name;
    std::vector<QefSample> samples;
    Float3 box_min;
    Float3 box_max;
    Float3 expected;
  };
  const float s10 = std::sin(10.0f * 3.14159265f / 180.0f);
  const float c10 = std::cos(10.0f * 3.14159265f / 180.0f);
  const Case cases[] = {
      {"one sample gives its position", {{{0.2f, 0.7f, 0.4f}, {0, 1, 0}}}, kCellMin, kCellMax, {0.2f, 0.7f, 0.4f}},
      {"a flat patch gives the mass point",
       {{{0.0f, 0.5f, 0.0f}, {0, 1, 0}}, {{1.0f, 0.5f, 0.5f}, {0, 1, 0}}, {{0.5f, 0.5f, 1.0f}, {0, 1, 0}}},
       kCellMin,
       kCellMax,
       {0.5f, 0.5f, 0.5f}},
      {"three planes meet at their corner",
       {{{0.3f, 0, 0}, {1, 0, 0}}, {{0, 0.6f, 0}, {0, 1, 0}}, {{0, 0, 0.2f}, {0, 0, 1}}},
       kCellMin,
       kCellMax,
       {0.3f, 0.6f, 0.2f}},
      {"a crease gives its point nearest the mass point",
       {{{0.5f, 0, 0}, {1, 0, 0}},
        {{0.5f, 0, 1}, {1, 0, 0}},
        {{0, 0.25f, 0}, {0, 1, 0}},
        {{0, 0.25f, 1}, {0, 1, 0}}},
       kCellMin,
       kCellMax,
       {0.5f, 0.25f, 0.5f}},
      {"a corner outside the box is clamped per component",
       {{{1.5f, 0, 0}, {1, 0, 0}}, {{0, 0.6f, 0}, {0, 1, 0}}, {{0, 0, -0.4f}, {0, 0, 1}}},
       kCellMin,
       kCellMax,
       {1.0f, 0.6f, 0.0f}},
      {"a margin lets the vertex leave its cell that far",
       {{{1.5f, 0, 0}, {1, 0, 0}}, {{0, 0.6f, 0}, {0, 1, 0}}, {{0, 0, -0.4f}, {0, 0, 1}}},
       {-0.25f, -0.25f, -0.25f},
       {1.25f, 1.25f, 1.25f},
       {1.25f, 0.6f, -0.25f}},
      // Planes 20 degrees apart: the eigenvalues 1 - cos 20 and 1 + cos 20 are 0.06 and 1.94,
      // so the crease direction is dropped and x stays at the mass point's; along the mean
      // normal the vertex moves to the planes' mean height there.
      {"a shallow crease moves only along the mean normal",
       {{{0.0f, 0.5f, 0.5f}, {s10, c10, 0}}, {{1.0f, 0.5f, 0.5f}, {-s10, c10, 0}}},
       kCellMin,
       kCellMax,
       {0.5f, 0.5f - 0.5f * s10 / c10, 0.5f}},
  };
  for (const Case& c : cases) {
    const Float3 r = SolveQef(c.samples, 0.1f, c.box_min, c.box_max);
    EXPECT_NEAR(r.x, c.expected.x, 1e-5f) << c.name;
    EXPECT_NEAR(r.y, c.expected.y, 1e-5f) << c.name;
    EXPECT_NEAR(r.z, c.expected.z, 1e-5f) << c.name;
  }
}

TEST(SolveQef, CutOffDecidesWhetherACreaseDirectionCounts) {
  // Two lines through (0.2, 0.5) and (0.6, 0.6), their normals tilted by +-a from y: they
  // cross at x = 0.4 - 0.05 / tan a, which runs off as the crease flattens. Below a
  // half-angle of about 17.5 degrees (35 between the normals) the x direction's eigenvalue
  // falls under 0.1 of the other and the vertex keeps the mass point's x.
  struct Case {
    float half_angle_degrees;
    bool moves_in_x;
  };
  const Case cases[] = {{5, false}, {17, false}, {18, true}, {40, true}};
  for (const Case& c : cases) {
    const float a = c.half_angle_degrees * 3.14159265f / 180.0f;
    const std::vector<QefSample> samples = {
        {{0.2f, 0.5f, 0.5f}, Unit(std::sin(a), std::cos(a), 0)},
        {{0.6f, 0.6f, 0.5f}, Unit(-std::sin(a), std::cos(a), 0)},
    };
    const Float3 r = SolveQef(samples, 0.1f, {-10, -10, -10}, {10, 10, 10});
    const float mass_x = (0.2f + 0.6f) / 2.0f;
    if (c.moves_in_x) {
      EXPECT_NEAR(r.x, 0.4f - 0.05f / std::tan(a), 1e-4f) << c.half_angle_degrees;
    } else {
      EXPECT_EQ(r.x, mass_x) << c.half_angle_degrees;
    }
    EXPECT_NEAR(r.y, 0.55f - 0.2f * std::tan(a), 1e-4f) << c.half_angle_degrees;
  }
}

TEST(SolveQef, AllEigenvaluesZeroKeepTheMassPoint) {
  const std::vector<QefSample> samples = {{{0.25f, 0.5f, 0.75f}, {0, 0, 0}}, {{0.75f, 0.5f, 0.25f}, {0, 0, 0}}};
  const Float3 r = SolveQef(samples, 0.1f, kCellMin, kCellMax);
  EXPECT_EQ(r, (Float3{0.5f, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace kemlin::procgen::volume
