// The shaders' shared lines run on the CPU: the height key, the splat's pixel and cell,
// the resolve rule over whole maps; and the two blobs as built and registered.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/render/graph/api/shader_registry.h"
#include "engine/world_shape/shader_list.h"
#include "engine/world_shape/shaders/shape_common.h"

namespace kemlin::world_shape::shader {
namespace {

TEST(ShapeHeightKey, UnsignedOrderIsTheOrderOfHeights) {
  struct Case {
    float height;
    std::uint32_t key;
  };
  for (const Case c :
       {Case{0.0f, 0x80000000u}, Case{-0.0f, 0x7FFFFFFFu}, Case{1.0f, 0xBF800000u},
        Case{-1.0f, 0x407FFFFFu}, Case{-2.0f, 0x3FFFFFFFu}, Case{kUnknownHeight, ~0xF149F2CAu}}) {
    EXPECT_EQ(ShapeHeightKey(c.height), c.key) << c.height;
    const float back = ShapeKeyHeight(c.key);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(c.height))
        << "decodes bit for bit";
  }
  EXPECT_GT(ShapeHeightKey(-1.0f), ShapeHeightKey(-2.0f)) << "-1 wins the maximum";
  EXPECT_GT(ShapeHeightKey(0.0f), ShapeHeightKey(-0.0f));
  EXPECT_GT(ShapeHeightKey(5.0f), ShapeHeightKey(3.0f));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kUnknownHeight), 0xF149F2CAu);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(kKnownAbove), 0xF0C9F2CAu);

  const std::vector<float> heights = {-1e30f, -3e5f,  -2.5f, -1.0f,   -1e-30f, -0.0f,
                                      0.0f,   1e-30f, 0.5f,  8848.0f, 3e38f};
  for (std::size_t i = 1; i < heights.size(); ++i) {
    EXPECT_LT(ShapeHeightKey(heights[i - 1]), ShapeHeightKey(heights[i])) << heights[i];
    EXPECT_NE(ShapeHeightKey(heights[i]), 0u) << "no finite height is an empty texel";
  }
}

TEST(ShapeSplat, PixelsAndCells) {
  // Stride 2, jitter 3: the lower right pixel of each block.
  const uvec2 p = ShapeSplatPixel(5, 7, 2, 3);
  EXPECT_EQ(p.x, 11u);
  EXPECT_EQ(p.y, 15u);
  const uvec2 q = ShapeSplatPixel(5, 7, 4, 14);
  EXPECT_EQ(q.x, 22u);
  EXPECT_EQ(q.y, 31u);

  ivec2 cell{};
  EXPECT_TRUE(ShapeSplatCell(-0.1f, 0.6f, 0.5f, ivec2{-129, -128}, 256, cell));
  EXPECT_EQ(cell.x, 128);
  EXPECT_EQ(cell.y, 129);
  EXPECT_FALSE(ShapeSplatCell(-64.6f, 0.0f, 0.5f, ivec2{-129, -128}, 256, cell))
      << "left of the window";
  EXPECT_TRUE(ShapeSplatCell(-64.4f, 0.0f, 0.5f, ivec2{-129, -128}, 256, cell));
  EXPECT_EQ(cell.x, 0);
  EXPECT_FALSE(ShapeSplatCell(63.5f, 0.0f, 0.5f, ivec2{-129, -128}, 256, cell))
      << "right edge is outside";
}

// The splat of a frame over a list of world points, as the shader's atomic maxima do.
std::vector<std::uint32_t> Splat(const std::vector<vec4>& points, ivec2 origin, std::uint32_t n,
                                 float texel) {
  std::vector<std::uint32_t> keys(n * n, 0);
  for (const vec4& w : points) {
    ivec2 c{};
    if (!ShapeSplatCell(w.x, w.z, texel, origin, n, c)) continue;
    std::uint32_t& k = keys[static_cast<std::uint32_t>(c.y) * n + static_cast<std::uint32_t>(c.x)];
    k = std::max(k, ShapeHeightKey(w.y));
  }
  return keys;
}

TEST(ShapeSplat, TheHighestPointOfATexelWins) {
  const std::vector<std::uint32_t> keys = Splat({{1.1f, 3.0f, 1.2f, 0},
                                                 {1.3f, 5.0f, 1.4f, 0},
                                                 {1.2f, -2.0f, 1.1f, 0},
                                                 {2.6f, -1.0f, 0.1f, 0},
                                                 {2.7f, -2.0f, 0.2f, 0}},
                                                ivec2{0, 0}, 8, 0.5f);
  EXPECT_EQ(keys[2 * 8 + 2], ShapeHeightKey(5.0f));
  EXPECT_EQ(keys[0 * 8 + 5], ShapeHeightKey(-1.0f));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 0u), 62);
}

struct Texel {
  float height;
  float age;
};

// The resolve of a whole map, as the shader reads and writes it.
std::vector<Texel> Resolve(const std::vector<Texel>& prev, const std::vector<std::uint32_t>& keys,
                           const ResolvePass& p) {
  const auto n = static_cast<std::int32_t>(p.resolution);
  std::vector<Texel> out(prev.size());
  for (std::int32_t ty = 0; ty < n; ++ty) {
    for (std::int32_t tx = 0; tx < n; ++tx) {
      const std::int32_t fx = tx + p.shift.x;
      const std::int32_t fy = ty + p.shift.y;
      vec2 before{kUnknownHeight, 0.0f};
      if (p.reset == 0 && fx >= 0 && fy >= 0 && fx < n && fy < n) {
        const Texel& t = prev[static_cast<std::size_t>(fy * n + fx)];
        before = {t.height, t.age};
      }
      const vec2 r =
          ShapeResolveTexel(before, keys[static_cast<std::size_t>(ty * n + tx)], p.dt, p.hold_s);
      out[static_cast<std::size_t>(ty * n + tx)] = {r.x, r.y};
    }
  }
  return out;
}

TEST(ShapeResolve, TheHoldRule) {
  struct Case {
    vec2 prev;
    float sample;  // NaN: no sample
    vec2 expected;
  };
  const float none = std::nanf("");
  const float dt = 0.016f;
  for (const Case c :
       {Case{{10.0f, 5.0f}, 9.97f, {9.97f, 0.0f}},                   // within 5 cm confirms
        Case{{10.0f, 5.0f}, 8.0f, {10.0f, 5.0f + dt}},               // lower: held
        Case{{10.0f, 20.5f}, 8.0f, {8.0f, 0.0f}},                    // held too long: replaced
        Case{{10.0f, 20.0f}, 8.0f, {10.0f, 20.0f + dt}},             // not longer than the hold
        Case{{10.0f, 5.0f}, 12.0f, {12.0f, 0.0f}},                   // higher: at once
        Case{{10.0f, 5.0f}, none, {10.0f, 5.0f + dt}},               // sky: keeps and ages
        Case{{kUnknownHeight, 0.0f}, none, {kUnknownHeight, 0.0f}},  // unknown does not age
        Case{{kUnknownHeight, 0.0f}, -300.0f, {-300.0f, 0.0f}}}) {
    const std::uint32_t key = std::isnan(c.sample) ? 0u : ShapeHeightKey(c.sample);
    const vec2 r = ShapeResolveTexel(c.prev, key, dt, 20.0f);
    EXPECT_EQ(r.x, c.expected.x) << c.prev.x << " " << c.prev.y << " " << c.sample;
    EXPECT_FLOAT_EQ(r.y, c.expected.y) << c.prev.x << " " << c.prev.y << " " << c.sample;
  }
}

TEST(ShapeResolve, TheWindowShiftAndTheReset) {
  constexpr std::uint32_t n = 8;
  std::vector<Texel> prev(n * n);
  for (std::uint32_t i = 0; i < n * n; ++i) prev[i] = {static_cast<float>(i), 1.0f};
  std::vector<std::uint32_t> keys(n * n, 0);
  keys[0] = ShapeHeightKey(-7.0f);

  ResolvePass p{};
  p.resolution = n;
  p.shift = {3, -2};
  p.dt = 0.1f;
  p.hold_s = 20;
  std::vector<Texel> out = Resolve(prev, keys, p);
  EXPECT_EQ(out[0].height, -7.0f) << "(3, -2) is outside the old map: unknown, then the sample";
  EXPECT_EQ(out[1 * n + 0].height, kUnknownHeight) << "texel (0, 1) also comes from row -1";
  EXPECT_EQ(out[2 * n + 0].height, 3.0f) << "texel (0, 2) takes (3, 0)";
  EXPECT_FLOAT_EQ(out[2 * n + 0].age, 1.1f);
  EXPECT_EQ(out[2 * n + 5].height, kUnknownHeight) << "(8, 0) is past the right edge";

  p.reset = 1;
  out = Resolve(prev, keys, p);
  EXPECT_EQ(out[0].height, -7.0f);
  EXPECT_TRUE(std::all_of(out.begin() + 1, out.end(), [](const Texel& t) {
    return t.height == kUnknownHeight && t.age == 0;
  })) << "a reset leaves every texel without a sample unknown";
}

TEST(ShapeShaders, BuiltValidatedAndRegistered) {
  struct Blob {
    render::ShaderBlobs blobs;
    const char* name;
  };
  for (const Blob& b : {Blob{shaders::depth_splat_cs(), "engine/world_shape:depth_splat_cs"},
                        Blob{shaders::resolve_cs(), "engine/world_shape:resolve_cs"}}) {
    ASSERT_GE(b.blobs.spirv.size(), 20u);
    EXPECT_EQ(b.blobs.spirv.size() % 4, 0u);
    std::uint32_t magic = 0;
    std::memcpy(&magic, b.blobs.spirv.data(), 4);
    EXPECT_EQ(magic, 0x07230203u);
    EXPECT_TRUE(b.blobs.dxil.empty()) << "no Direct3D half is built here";
    EXPECT_EQ(render::FindShaderName(b.blobs.spirv), b.name);
  }
}

}  // namespace
}  // namespace kemlin::world_shape::shader
