#include "game/terrain/materials/api/layer_textures.h"

#include "game/terrain/materials/internal/pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kemlin::terrain::materials {
namespace {

const std::uint8_t* Texel(const std::vector<std::uint8_t>& image, std::size_t slice, std::uint32_t x,
                          std::uint32_t y) {
  return image.data() + slice * kSliceBytes + (static_cast<std::size_t>(y) * kLayerSize + x) * 4;
}

CompiledLook Default() {
  CompiledLook look;
  CompileLook(look, BuiltInMaterialLook());
  EXPECT_EQ(look.error, "");
  return look;
}

GroundParams FlatDrifts(float relief) {
  GroundParams p;
  p.kind = PatternKind::drifts;
  p.relief = relief;
  p.drifts.color = {0.5f, 0.5f, 0.5f};
  p.drifts.tone_base = 1.0f;
  p.drifts.tone_gain = 0.3f;
  p.drifts.height_base = 0.4f;
  p.drifts.roughness = 0.5f;
  return p;
}

TEST(TileHash, MatchesTheReferenceValues) {
  EXPECT_EQ(TileHash(0, 0, 0), 0u);
  EXPECT_EQ(TileHash(1, 0, 0), 0xe9e294b5u);
  EXPECT_EQ(TileHash(0, 1, 0), 0xb0354bb3u);
  EXPECT_EQ(TileHash(0, 0, 1), 0xeeb450e3u);
  EXPECT_FLOAT_EQ(static_cast<float>(TileHash(1, 0, 0) & 0xffffffu) / 16'777'216.0f, 0.88508159f);
}

TEST(TileValueNoise, RepeatsWithItsPeriodsAndStaysBelowOne) {
  for (float a : {0.0f, 0.25f, 2.75f, 5.875f}) {  // exact in float, also one period over
    for (float b : {0.0f, 1.5f, 3.9375f}) {
      const float n = TileValueNoise(a, b, 6, 4, 9);
      EXPECT_EQ(n, TileValueNoise(a + 6.0f, b, 6, 4, 9));
      EXPECT_EQ(n, TileValueNoise(a, b - 4.0f, 6, 4, 9));
      EXPECT_GE(n, 0.0f);
      EXPECT_LT(n, 1.0f);
    }
  }
  // On the lattice the noise is the corner's hash fraction.
  EXPECT_FLOAT_EQ(TileValueNoise(1.0f, 0.0f, 4, 4, 0), 0.88508159f);
}

TEST(Worley, FindsTheNearestFeaturePointsAcrossTheTileEdge) {
  const WorleyResult a = Worley(0.001f, 0.5f, 6, 3);
  const WorleyResult b = Worley(1.001f, 0.5f, 6, 3);
  EXPECT_EQ(a.id, b.id);
  EXPECT_NEAR(a.f1, b.f1, 1e-4f);
  EXPECT_LE(a.f1, a.f2);
  EXPECT_LT(a.f1, 1.5f);
}

class Synthesized : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    look_ = new CompiledLook(Default());
    textures_ = new LayerTextures;
    SynthesizeLayers(*textures_, look_->layers.data(), look_->layers.size(), look_->cavity_strength,
                     look_->cavity_min);
  }
  static void TearDownTestSuite() {
    delete textures_;
    delete look_;
  }
  static CompiledLook* look_;
  static LayerTextures* textures_;
};
CompiledLook* Synthesized::look_ = nullptr;
LayerTextures* Synthesized::textures_ = nullptr;

TEST_F(Synthesized, SixLayersFillBothArraysExactly) {
  EXPECT_EQ(textures_->layer_count, 6u);
  EXPECT_EQ(textures_->albedo.size(), 2'097'144u);
  EXPECT_EQ(textures_->normal.size(), 2'097'144u);
  std::size_t end = 0;
  for (std::uint32_t j = 0; j < kLayerMips; ++j) {
    EXPECT_EQ(kMipOffsets[j], end) << j;
    end += static_cast<std::size_t>(kLayerSize >> j) * (kLayerSize >> j) * 4;
  }
  EXPECT_EQ(end, kSliceBytes);
}

// A pattern one tile over is the same ground: the texel at u and at u + 1 encodes alike
// (the Worley feature points sit one whole tile over, which can move the last float bit).
TEST_F(Synthesized, EverySliceTilesInBothDirections) {
  const auto bytes = [](const PatternTexel& t) {
    const auto b = [](float f) { return std::lround(255.0f * std::clamp(f, 0.0f, 1.0f)); };
    return std::vector<long>{b(t.colour.r), b(t.colour.g), b(t.colour.b), b(t.height), b(t.roughness)};
  };
  for (std::size_t slice = 0; slice < 6; ++slice) {
    const GroundParams& p = look_->layers[slice];
    int differing = 0;
    for (std::uint32_t k = 0; k < 256; ++k) {
      const float t = (static_cast<float>(k) + 0.5f) / 256.0f;
      for (const auto& [u, v] : {std::pair<float, float>{0.5f / 256.0f, t}, {255.5f / 256.0f, t},
                                 {t, 0.5f / 256.0f}, {t, 255.5f / 256.0f}}) {
        const auto here = bytes(EvaluatePattern(p, u, v));
        const auto right = bytes(EvaluatePattern(p, u + 1.0f, v));
        const auto below = bytes(EvaluatePattern(p, u, v + 1.0f));
        for (std::size_t c = 0; c < here.size(); ++c) {
          ASSERT_LE(std::abs(here[c] - right[c]), 1) << "slice " << slice << " u " << u << " v " << v;
          ASSERT_LE(std::abs(here[c] - below[c]), 1) << "slice " << slice << " u " << u << " v " << v;
          differing += (here[c] != right[c]) + (here[c] != below[c]);
        }
      }
    }
    EXPECT_LE(differing, 4) << "slice " << slice;
  }
}

// The shading wraps too: column 0's slope comes from columns 255 and 1, row 0's from rows
// 255 and 1.
TEST_F(Synthesized, NormalsAtTheEdgeTakeTheirNeighboursAcrossIt) {
  const GroundParams& p = look_->layers[2];
  const auto h = [&](std::uint32_t x, std::uint32_t y) {
    return EvaluatePattern(p, (x + 0.5f) / 256.0f, (y + 0.5f) / 256.0f).height;
  };
  for (std::uint32_t k = 0; k < 256; k += 3) {
    const float dx = 0.5f * p.relief * (h(1, k) - h(255, k));
    const float dy = 0.5f * p.relief * (h(0, (k + 1) % 256) - h(0, (k + 255) % 256));
    const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
    const std::uint8_t* n = Texel(textures_->normal, 2, 0, k);
    EXPECT_EQ(n[0], std::lround(255.0f * std::clamp(-dx / len * 0.5f + 0.5f, 0.0f, 1.0f))) << k;
    EXPECT_EQ(n[1], std::lround(255.0f * std::clamp(-dy / len * 0.5f + 0.5f, 0.0f, 1.0f))) << k;
  }
}

TEST(SynthesizeLayers, FlatHeightGivesAnUprightNormalAndOpenCavity) {
  for (float relief : {0.0f, 5.0f}) {
    const GroundParams p = FlatDrifts(relief);
    LayerTextures out;
    SynthesizeLayers(out, &p, 1, 1.5f, 0.4f);
    ASSERT_EQ(out.normal.size(), kSliceBytes);
    for (std::uint32_t y = 0; y < 256; y += 17) {
      for (std::uint32_t x = 0; x < 256; x += 13) {
        const std::uint8_t* n = Texel(out.normal, 0, x, y);
        EXPECT_EQ(n[0], 128);
        EXPECT_EQ(n[1], 128);
        EXPECT_EQ(n[2], 128);  // roughness 0.5
        EXPECT_EQ(n[3], 255);
        EXPECT_EQ(Texel(out.albedo, 0, x, y)[3], 102);  // height 0.4
      }
    }
  }
}

TEST(SynthesizeLayers, ZeroReliefKeepsEveryNormalUpright) {
  CompiledLook look = Default();
  GroundParams rock = look.layers[2];
  rock.relief = 0.0f;
  LayerTextures out;
  SynthesizeLayers(out, &rock, 1, 1.5f, 0.4f);
  for (std::size_t i = 0; i < kSliceBytes; i += 4) {
    ASSERT_EQ(out.normal[i], 128) << i;
    ASSERT_EQ(out.normal[i + 1], 128) << i;
  }
}

TEST(SynthesizeLayers, ColoursSaturateAndTheSmallestMipIsTheEncodedMean) {
  GroundParams bright = FlatDrifts(0.0f);
  bright.drifts.color = {3.0f, -1.0f, 0.5f};
  bright.drifts.tone_gain = 0.0f;
  LayerTextures out;
  SynthesizeLayers(out, &bright, 1, 1.0f, 0.0f);
  const std::uint8_t* t = Texel(out.albedo, 0, 7, 9);
  EXPECT_EQ(t[0], 255);
  EXPECT_EQ(t[1], 0);

  // The 1 x 1 mip encodes the mean of linear colours, not the mean of encoded bytes: on
  // cobbles of black gaps and white stones the two are far apart.
  GroundParams cobbles;
  cobbles.kind = PatternKind::cobbles;
  cobbles.seed = 5;
  cobbles.cobbles.edge_width = 0.3f;
  cobbles.cobbles.dark = cobbles.cobbles.light = {1.0f, 1.0f, 1.0f};
  LayerTextures stones;
  SynthesizeLayers(stones, &cobbles, 1, 1.0f, 0.0f);
  double linear = 0, bytes = 0;
  for (std::uint32_t y = 0; y < 256; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) {
      linear += EvaluatePattern(cobbles, (x + 0.5f) / 256.0f, (y + 0.5f) / 256.0f).colour.r;
      bytes += Texel(stones.albedo, 0, x, y)[0];
    }
  }
  linear /= 65536.0;
  bytes /= 65536.0;
  const double encoded = 255.0 * (1.055 * std::pow(linear, 1.0 / 2.4) - 0.055);
  const std::uint8_t smallest = stones.albedo[kMipOffsets[8]];
  EXPECT_NEAR(smallest, encoded, 1.0);
  EXPECT_GT(std::abs(encoded - bytes), 5.0);
}

TEST(SynthesizeLayers, CavityNeverDropsBelowItsFloor) {
  CompiledLook look = Default();
  for (float strength : {1.5f, 50.0f}) {
    LayerTextures out;
    SynthesizeLayers(out, &look.layers[2], 1, strength, 0.4f);
    std::uint8_t lowest = 255;
    for (std::size_t i = 3; i < 256 * 256 * 4; i += 4) lowest = std::min(lowest, out.normal[i]);
    EXPECT_EQ(lowest, strength > 10 ? 102 : lowest);
    EXPECT_GE(lowest, 102);
  }
}

// Zero widths are hard steps: no NaN reaches the byte conversion, and the texels hold the
// step's two sides.
TEST(SynthesizeLayers, ZeroDivisorsGiveHardEdges) {
  CompiledLook look = Default();
  struct Case {
    const char* what;
    GroundParams p;
  };
  std::vector<Case> cases;
  {
    GroundParams p = look.layers[2];
    p.cracks.crack_width = 0.0f;
    cases.push_back({"crack_width 0", p});
  }
  {
    GroundParams p = look.layers[5];
    p.cobbles.edge_width = 0.0f;
    cases.push_back({"edge_width 0", p});
  }
  {
    GroundParams p = look.layers[1];
    p.pebbles.pebble_solid = p.pebbles.pebble_edge;
    p.pebbles.pebble_above = 0.0f;  // every cell has a pebble
    cases.push_back({"pebble_solid = pebble_edge", p});
  }
  for (const Case& c : cases) {
    LayerTextures out;
    SynthesizeLayers(out, &c.p, 1, 1.5f, 0.4f);
    // Both sides of the step show up: the height map is not one value everywhere.
    std::uint8_t lo = 255, hi = 0;
    for (std::size_t i = 3; i < 256 * 256 * 4; i += 4) {
      lo = std::min(lo, out.albedo[i]);
      hi = std::max(hi, out.albedo[i]);
    }
    EXPECT_GT(hi - lo, 40) << c.what;
  }
  // The pebble step: inside pebble_edge the texel is all pebble, outside all ground.
  GroundParams p = look.layers[1];
  p.pebbles.pebble_solid = p.pebbles.pebble_edge;
  p.pebbles.pebble_above = 0.0f;
  p.pebbles.height_base = 0.0f;
  p.pebbles.height_noise = 0.0f;
  p.pebbles.height_pebble = 1.0f;
  LayerTextures out;
  SynthesizeLayers(out, &p, 1, 1.5f, 0.4f);
  for (std::uint32_t y = 0; y < 256; y += 7) {
    for (std::uint32_t x = 0; x < 256; x += 7) {
      const WorleyResult w = Worley((x + 0.5f) / 256.0f, (y + 0.5f) / 256.0f, 24, p.seed + 1);
      EXPECT_EQ(Texel(out.albedo, 0, x, y)[3], w.f1 < p.pebbles.pebble_edge ? 255 : 0) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace kemlin::terrain::materials
