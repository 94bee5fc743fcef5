// The water grid's validity, its texel packing (the float-to-half conversion checked
// against numpy's float16 of the clamped value) and CPU sampling.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "engine/water/api/water_field.h"

namespace kemlin::water {
namespace {

// 3 × 3 samples 2 m apart from (10, 20); surface = 1 + i + 10 j, depth = j − 0.5 (so the
// first row is dry), flow (i, −j), liquid 1 where wet.
WaterGrid SmallGrid() {
  WaterGrid g;
  g.origin_x = 10;
  g.origin_z = 20;
  g.cell = 2;
  g.size_x = 3;
  g.size_z = 3;
  g.liquids = {0, 0x1234};
  for (std::uint32_t j = 0; j < 3; ++j) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      g.surface.push_back(1.0f + static_cast<float>(i) + 10.0f * static_cast<float>(j));
      g.depth.push_back(static_cast<float>(j) - 0.5f);
      g.flow.push_back({static_cast<float>(i), -static_cast<float>(j)});
      g.liquid_index.push_back(j > 0 ? 1 : 0);
    }
  }
  g.outside = {77, -3.0f, 4.0f, 0.0f, 0.0f};
  return g;
}

TEST(WaterGrid, ValidityNeedsTwoSamplesEachWayAPositiveCellFullListsAndAPalette) {
  EXPECT_TRUE(SmallGrid().Valid());
  EXPECT_FALSE(WaterGrid{}.Valid());
  struct Case {
    const char* what;
    void (*spoil)(WaterGrid&);
  } cases[] = {
      {"one column", [](WaterGrid& g) { g.size_x = 1; }},
      {"one row", [](WaterGrid& g) { g.size_z = 1; }},
      {"cell 0", [](WaterGrid& g) { g.cell = 0; }},
      {"cell NaN", [](WaterGrid& g) { g.cell = std::numeric_limits<float>::quiet_NaN(); }},
      {"surface short", [](WaterGrid& g) { g.surface.pop_back(); }},
      {"depth short", [](WaterGrid& g) { g.depth.pop_back(); }},
      {"flow short", [](WaterGrid& g) { g.flow.pop_back(); }},
      {"index short", [](WaterGrid& g) { g.liquid_index.pop_back(); }},
      {"no palette", [](WaterGrid& g) { g.liquids.clear(); }},
      // The product wraps in 32 bits to 9 but not in 64.
      {"sizes that wrap", [](WaterGrid& g) {
         g.size_x = 3;
         g.size_z = 0x55555558u;
       }},
  };
  for (const Case& c : cases) {
    WaterGrid g = SmallGrid();
    c.spoil(g);
    EXPECT_FALSE(g.Valid()) << c.what;
    EXPECT_EQ(UploadExtent(&g), (UploadExtentValue{1, 1})) << c.what;
    const WaterSample s = SampleWater(g, 1e9, 1e9);  // not even `outside`
    EXPECT_EQ(s.liquid, 0u) << c.what;
    EXPECT_EQ(s.surface, 0.0f) << c.what;
    EXPECT_EQ(s.depth, 0.0f) << c.what;
  }
  EXPECT_EQ(UploadExtent(nullptr), (UploadExtentValue{1, 1}));
  const WaterGrid g = SmallGrid();
  EXPECT_EQ(UploadExtent(&g), (UploadExtentValue{3, 3}));
}

TEST(WaterGrid, LiquidIdentityIsFnv1a64) {
  EXPECT_EQ(LiquidIdentity(std::string_view("")), 0xcbf29ce484222325ull);
  EXPECT_EQ(LiquidIdentity(std::string_view("a")), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(LiquidIdentity(std::string_view("water")), 0xd3cacd4c82e5be70ull);
}

TEST(PackTexels, HalvesMatchNumpyFloat16OfTheClampedValue) {
  // {float bits, half bits}: numpy.float16(numpy.clip(x, -65504, 65504)).
  const struct {
    std::uint32_t in;
    std::uint16_t out;
  } table[] = {
      {0x00000000u, 0x0000u}, {0x80000000u, 0x8000u}, {0x3f800000u, 0x3c00u}, {0xc0200000u, 0xc100u},
      {0x477fe000u, 0x7bffu},  // 65504
      {0x477fef00u, 0x7bffu}, {0x477ff000u, 0x7bffu},  // 65520 would round to infinity
      {0x4788b800u, 0x7bffu}, {0xc788b800u, 0xfbffu},  // ±70,000
      {0x7f800000u, 0x7bffu}, {0xff800000u, 0xfbffu}, {0x7f7fffffu, 0x7bffu},
      {0x3f801000u, 0x3c00u}, {0x3f803000u, 0x3c02u},  // ties to even near 1
      {0x45001000u, 0x6800u}, {0x45003000u, 0x6802u},  // 2049 and 2051
      {0x3f7ff000u, 0x3c00u}, {0x3f7fefffu, 0x3bffu},  // just under 1: up at the tie, down below
      {0x33800000u, 0x0001u},                          // 2^-24, the smallest subnormal
      {0x33000000u, 0x0000u}, {0x33c00000u, 0x0002u},  // subnormal ties
      {0x33000001u, 0x0001u}, {0x38800000u, 0x0400u}, {0x387fc000u, 0x03ffu},
      {0x387fe000u, 0x0400u},  // rounds up into the smallest normal
      {0x322bcc77u, 0x0000u}, {0x00000001u, 0x0000u}, {0x80000001u, 0x8000u},
      {0x3dcccccdu, 0x2e66u}, {0xbdcccccdu, 0xae66u}, {0x42c80000u, 0x5640u}, {0x3eaaaaabu, 0x3555u},
  };
  for (const auto& row : table) {
    EXPECT_EQ(FloatToHalf(std::bit_cast<float>(row.in)), row.out) << std::hex << row.in;
  }
  // NaN: 0x7E00 with the input's sign, whatever its payload.
  for (const std::uint32_t nan : {0x7fc00000u, 0x7f800001u, 0x7fffffffu}) {
    EXPECT_EQ(FloatToHalf(std::bit_cast<float>(nan)), 0x7e00u);
    EXPECT_EQ(FloatToHalf(std::bit_cast<float>(nan | 0x80000000u)), 0xfe00u);
  }
}

TEST(PackTexels, ChannelsAreSurfaceDepthAndFlowInRowOrder) {
  WaterGrid g = SmallGrid();
  g.surface[0] = 70000.0f;
  g.depth[1] = -0.5f;
  g.depth[2] = std::numeric_limits<float>::quiet_NaN();
  g.depth[3] = 0.25f;
  g.flow[4].x = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::byte> texels = PackTexels(&g);
  ASSERT_EQ(texels.size(), 9u * 8u);
  const auto texel = [&](std::size_t n) {
    std::array<std::uint16_t, 4> h;
    std::memcpy(h.data(), texels.data() + n * 8, 8);
    return h;
  };
  EXPECT_EQ(texel(0)[0], 0x7bffu);  // clamped surface
  EXPECT_EQ(texel(1)[1], 0u);       // negative depth
  EXPECT_EQ(texel(2)[1], 0u);       // NaN depth
  EXPECT_EQ(texel(3)[1], 0x3400u);  // 0.25
  EXPECT_EQ(texel(4)[2], 0x7e00u);  // a NaN flow stays NaN
  // Sample (2, 1): surface 13, flow (2, −1).
  EXPECT_EQ(texel(5), (std::array<std::uint16_t, 4>{0x4a80u, 0x3800u, 0x4000u, 0xbc00u}));
  WaterGrid broken = g;
  broken.liquids.clear();
  for (const WaterGrid* none : {static_cast<const WaterGrid*>(nullptr), static_cast<const WaterGrid*>(&broken)}) {
    const std::vector<std::byte> one = PackTexels(none);
    ASSERT_EQ(one.size(), 8u);
    for (const std::byte b : one) EXPECT_EQ(b, std::byte{0});
  }
}

TEST(PackTexels, EveryTexelOfALargerGridIsItsFourHalvesInOrder) {
  // 7 × 5 samples: whole blocks of four and a tail, with awkward values in every channel.
  const std::uint32_t awkward[] = {0x00000000u, 0x80000000u, 0x3f801000u, 0x33c00000u, 0x387fe000u, 0x4788b800u,
                                   0xff800000u, 0x7fc00001u, 0xffc00000u, 0x00000001u, 0xbdcccccdu, 0x3eaaaaabu,
                                   0x477ff000u};
  constexpr std::size_t kCount = std::size(awkward);
  const auto value = [&](std::size_t k) { return std::bit_cast<float>(awkward[k % kCount]); };
  WaterGrid g;
  g.size_x = 7;
  g.size_z = 5;
  for (std::size_t k = 0; k < 35; ++k) {
    g.surface.push_back(value(k));
    g.depth.push_back(value(k + 3));
    g.flow.push_back({value(k + 5), value(k + 8)});
    g.liquid_index.push_back(0);
  }
  const std::vector<std::byte> texels = PackTexels(&g);
  ASSERT_EQ(texels.size(), 35u * 8u);
  for (std::size_t k = 0; k < 35; ++k) {
    std::uint16_t h[4];
    std::memcpy(h, texels.data() + k * 8, 8);
    const float d = g.depth[k] > 0.0f ? g.depth[k] : 0.0f;
    EXPECT_EQ(h[0], FloatToHalf(g.surface[k])) << k;
    EXPECT_EQ(h[1], FloatToHalf(d)) << k;
    EXPECT_EQ(h[2], FloatToHalf(g.flow[k].x)) << k;
    EXPECT_EQ(h[3], FloatToHalf(g.flow[k].z)) << k;
  }
}

TEST(SampleWater, InterpolatesInsideAndReportsOutsideBeyondTheEdges) {
  const WaterGrid g = SmallGrid();
  // Corner sample (0, 0) and the far corner exactly: inside.
  WaterSample s = SampleWater(g, 10.0, 20.0);
  EXPECT_EQ(s.surface, 1.0f);
  EXPECT_EQ(s.depth, 0.0f);  // −0.5 interpolated: dry
  EXPECT_EQ(s.liquid, 0u);
  s = SampleWater(g, 14.0, 24.0);  // u = size_x − 1: the last column's values
  EXPECT_EQ(s.surface, 23.0f);
  EXPECT_EQ(s.depth, 1.5f);
  EXPECT_EQ(s.flow_x, 2.0f);
  EXPECT_EQ(s.flow_z, -2.0f);
  EXPECT_EQ(s.liquid, 0x1234u);
  // A hair beyond an edge, a negative coordinate, NaN: the outside record.
  for (const auto& [x, z] : {std::pair{std::nextafter(14.0, 100.0), 22.0}, std::pair{11.0, 19.999},
                             std::pair{9.0, 21.0}, std::pair{std::nan(""), 21.0}}) {
    s = SampleWater(g, x, z);
    EXPECT_EQ(s.liquid, 77u);
    EXPECT_EQ(s.surface, -3.0f);
    EXPECT_EQ(s.depth, 4.0f);
  }
  // Between rows 0 and 1 a quarter of the way: depth −0.25 → 0, liquid 0, surface 3.5 + 2.5.
  s = SampleWater(g, 13.0, 20.5);
  EXPECT_EQ(s.depth, 0.0f);
  EXPECT_EQ(s.liquid, 0u);
  EXPECT_FLOAT_EQ(s.surface, 1.0f + 1.5f + 2.5f);
  EXPECT_FLOAT_EQ(s.flow_x, 1.5f);
  EXPECT_FLOAT_EQ(s.flow_z, -0.25f);
}

TEST(SampleWater, TheNearestSampleGivesTheLiquidAndHalfwaySelectsTheUpperOne) {
  WaterGrid g = SmallGrid();
  g.liquids = {0, 0xa, 0xb, 0xc};
  for (auto& d : g.depth) d = 1.0f;
  // Row 0 of cell (0, 0): liquid a at i 0, b at i 1; row 1: c at both; index 9 is past the palette.
  g.liquid_index = {1, 2, 9, 3, 3, 9, 9, 9, 9};
  EXPECT_EQ(SampleWater(g, 10.9, 20.9).liquid, 0xau);  // fractions 0.45
  EXPECT_EQ(SampleWater(g, 11.0, 20.9).liquid, 0xbu);  // fu exactly 0.5: column 1
  EXPECT_EQ(SampleWater(g, 11.0, 21.0).liquid, 0xcu);  // both 0.5: (1, 1)
  // fu = 0.5 − 2^−27 still counts as a half; just under 0.5 − 2^−26 does not.
  EXPECT_EQ(SampleWater(g, 10.0 + 2.0 * (0.5 - std::ldexp(1.0, -27)), 20.0).liquid, 0xbu);
  EXPECT_EQ(SampleWater(g, 10.0 + 2.0 * (0.5 - std::ldexp(1.0, -25)), 20.0).liquid, 0xau);
  EXPECT_EQ(SampleWater(g, 13.9, 20.0).liquid, 0u);  // index 9: none
}

}  // namespace
}  // namespace kemlin::water
