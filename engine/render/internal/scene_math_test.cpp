#include "engine/render/internal/scene_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kemlin::render::scene_math {
namespace {

TEST(SceneMath, TheVisibilityWordKeepsKindTaskAndTriangle) {
  struct Case {
    std::uint32_t kind, task, triangle;
  };
  for (const Case c : {Case{0, 0, 0}, Case{0, 4194302, 123}, Case{7, 12345, 64}, Case{3, 1, 1}}) {
    const std::uint32_t word = PackVisibility(c.kind, c.task, c.triangle);
    EXPECT_NE(word, 0u);
    const VisibilityFields f = UnpackVisibility(word);
    EXPECT_TRUE(f.drawn);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.task, c.task);
    EXPECT_EQ(f.triangle, c.triangle);
  }
  EXPECT_EQ(PackVisibility(0, 0, 0), 1u << 7);
  EXPECT_FALSE(UnpackVisibility(0).drawn);
}

std::uint32_t PackPair(int x, int y) {
  return static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16);
}

TEST(SceneMath, OctahedralNormalsAndTangents) {
  const Vec3 up = DecodeNormal(PackPair(0, 0));
  EXPECT_NEAR(up[2], 1.0f, 1e-6f);
  const Vec3 x = DecodeNormal(PackPair(32767, 0));
  EXPECT_NEAR(x[0], 1.0f, 1e-6f);
  // The lower hemisphere folds: (0.75, 0.75) gives z = -0.5 and x, y = 0.75 - 0.5.
  const Vec3 folded = DecodeNormal(PackPair(24575, 24575));
  const float len = std::sqrt(0.25f * 0.25f * 2 + 0.5f * 0.5f);
  EXPECT_NEAR(folded[0], 0.25f / len, 1e-3f);
  EXPECT_NEAR(folded[2], -0.5f / len, 1e-3f);
  const Vec3 negative = DecodeNormal(PackPair(-32767, 0));
  EXPECT_NEAR(negative[0], -1.0f, 1e-6f);

  EXPECT_EQ(DecodeTangent(0).sign, 0.0f);
  const Tangent t = DecodeTangent(PackPair(32767, 0));
  EXPECT_NEAR(t.direction[0], 1.0f, 1e-6f);
  EXPECT_EQ(t.sign, 1.0f);
  // y in 15 bits: -16383 is 0x4001; bit 31 flips the bitangent.
  const Tangent down = DecodeTangent(0x80000000u | (0x4001u << 16));
  EXPECT_NEAR(down.direction[1], -1.0f, 1e-6f);
  EXPECT_EQ(down.sign, -1.0f);
}

TEST(SceneMath, RotationFrustumAndLevelsOfDetail) {
  const float s = std::sqrt(0.5f);
  const Vec3 r = Rotate({0, 0, s, s}, {1, 0, 0});  // a quarter turn about z
  EXPECT_NEAR(r[0], 0.0f, 1e-6f);
  EXPECT_NEAR(r[1], 1.0f, 1e-6f);

  std::array<std::array<float, 4>, 6> planes{};
  for (auto& p : planes) p = {0, 0, 0, 1};  // always inside
  planes[0] = {1, 0, 0, 0};                 // x >= 0
  EXPECT_FALSE(SphereOutside(planes, {0.5f, 0, 0}, 0.1f));
  EXPECT_FALSE(SphereOutside(planes, {-0.5f, 0, 0}, 0.5f));  // touching
  EXPECT_TRUE(SphereOutside(planes, {-0.5f, 0, 0}, 0.4f));

  MeshletLod lod;  // the default: always drawn
  EXPECT_TRUE(ChooseLod(lod, 100.0f, 100.0f, 1.0f).keep);
  lod.self_error = 0.5f;
  lod.parent_error = 1.0e30f;
  EXPECT_FALSE(ChooseLod(lod, 2.0f, 0.0f, 1.0f).keep);  // too coarse, nothing finer to ask for
  lod.refine_page = 9;
  const LodChoice asked = ChooseLod(lod, 2.0f, 0.0f, 1.0f);
  EXPECT_TRUE(asked.keep);
  EXPECT_TRUE(asked.request);
  EXPECT_EQ(asked.priority, 2.0f);
  lod.refine_page = 0;
  lod.parent_error = 3.0f;
  EXPECT_FALSE(ChooseLod(lod, 0.5f, 0.9f, 1.0f).keep);  // the parent is fine enough
  EXPECT_TRUE(ChooseLod(lod, 0.5f, 1.5f, 1.0f).keep);
  // A threshold of 0 keeps only the finest meshlets and those with a page to ask for.
  EXPECT_FALSE(ChooseLod(lod, 0.0f, 0.0f, 0.0f).keep);
  lod.refine_page = 2;
  const LodChoice zero = ChooseLod(lod, 0.0f, 0.0f, 0.0f);
  EXPECT_TRUE(zero.keep);
  EXPECT_EQ(zero.priority, 0.001f);

  EXPECT_FLOAT_EQ(ProjectedError(0.1f, 1.0f, 10.0f, 1.0f, 2.0f, 1080.0f), 0.1f / 9.0f * 2.0f * 0.5f * 1080.0f);
  EXPECT_FLOAT_EQ(ProjectedError(0.1f, 1.0f, 0.5f, 1.0f, 1.0f, 100.0f), 0.1f / 0.01f * 0.5f * 100.0f);
}

// An orthographic-like view: clip = (x, y, z, 1) with the depth taken from z; a 4 x 4
// pyramid of 3 levels holding `depth` everywhere.
TEST(SceneMath, SpheresBehindTheNearestFarDepthAreOccluded) {
  std::array<float, 16> m{};
  m[0] = 1.0f;
  m[5] = 1.0f;
  m[10] = 1.0f;
  m[15] = 1.0f;
  float depth = 0.5f;
  std::vector<std::array<std::uint32_t, 3>> fetched;
  const auto fetch = [&](std::uint32_t level, std::uint32_t x, std::uint32_t y) {
    fetched.push_back({level, x, y});
    return depth;
  };
  EXPECT_TRUE(SphereOccluded(m, {0, 0, 0.2f}, 0.1f, 4, 4, 3, fetch));  // depth 0.1..0.3 < 0.5
  // The sphere covers 0.4 x 4 = 0.8 texels: level 0, texels 1..2.
  ASSERT_EQ(fetched.size(), 4u);
  EXPECT_EQ(fetched[0], (std::array<std::uint32_t, 3>{0, 1, 1}));
  EXPECT_EQ(fetched[3], (std::array<std::uint32_t, 3>{0, 2, 2}));
  EXPECT_FALSE(SphereOccluded(m, {0, 0, 0.45f}, 0.1f, 4, 4, 3, fetch));  // reaches 0.55
  EXPECT_FALSE(SphereOccluded(m, {0, 0, 0.95f}, 0.1f, 4, 4, 3, fetch));  // depth 1 or more
  // 1.2 texels across read level 1; 3.6 texels the coarsest, level 2.
  const auto levels = [&](float radius) {
    fetched.clear();
    EXPECT_TRUE(SphereOccluded(m, {0, 0, 0.0f}, radius, 4, 4, 3,
                               [&](std::uint32_t level, std::uint32_t x, std::uint32_t y) {
                                 fetched.push_back({level, x, y});
                                 return 0.95f;
                               }));
    return fetched.at(0)[0];
  };
  EXPECT_EQ(levels(0.3f), 1u);
  EXPECT_EQ(levels(0.9f), 2u);
  // A corner at w <= 0.0001: never occluded.
  m[15] = 0.0f;
  EXPECT_FALSE(SphereOccluded(m, {0, 0, 0.2f}, 0.1f, 4, 4, 3, fetch));
}

TEST(SceneMath, TheDepthReductionKeepsTheFarthestAndSkipsNan) {
  const float nan = std::nanf("");
  // 3 x 2 into 2 x 1: each destination texel covers two of the three columns.
  const std::vector<float> source{0.9f, 0.4f, 0.7f, 0.8f, nan, 0.6f};
  const std::vector<float> reduced = ReduceDepth(source, 3, 2, 2, 1);
  ASSERT_EQ(reduced.size(), 2u);
  EXPECT_EQ(reduced[0], 0.4f);
  EXPECT_EQ(reduced[1], 0.4f);
  const std::vector<float> all_nan = ReduceDepth({nan, nan, nan, nan}, 2, 2, 1, 1);
  EXPECT_TRUE(std::isnan(all_nan[0]));
  const std::vector<float> halves = ReduceDepth({0.1f, 0.2f, 0.3f, 0.4f}, 4, 1, 2, 1);
  EXPECT_EQ(halves, (std::vector<float>{0.1f, 0.3f}));
}

}  // namespace
}  // namespace kemlin::render::scene_math
