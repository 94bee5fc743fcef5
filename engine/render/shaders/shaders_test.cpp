#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "engine/render/shaders/display_encode.h"
#include "engine/render/shaders/hiz_reduce.h"
#include "engine/render/shaders/shader_list.h"
#include "engine/render/shaders/spirv_facts.h"
#include "libs/shader_common/api/shader_common.h"

namespace kemlin::render::shader {
namespace {

TEST(HizReduce, EveryDestinationTexelCoversItsSourceFootprint) {
  struct Case {
    uint src, dst;
  };
  // Halving mips, the first mip of a non-power-of-two depth, and a 1-texel edge.
  for (const Case c : {Case{64, 32}, Case{1920, 1024}, Case{1080, 1024}, Case{3, 1}, Case{1, 1}}) {
    uint covered = 0;
    for (uint d = 0; d < c.dst; ++d) {
      const uint first = HizFirst(d, c.src, c.dst);
      const uint end = HizEnd(d, c.src, c.dst);
      ASSERT_LT(first, end) << c.src << "->" << c.dst << " at " << d;
      ASSERT_LE(end, c.src);
      ASSERT_LE(end - first, 3u);  // a loop of at most three texels per axis
      if (d > 0) {
        ASSERT_LE(first, HizEnd(d - 1, c.src, c.dst)) << "gap before " << d;
      }
      covered = end;
    }
    EXPECT_EQ(covered, c.src) << "the last texel reaches the edge";
  }
  EXPECT_EQ(HizFirst(5, 64, 32), 10u);
  EXPECT_EQ(HizEnd(5, 64, 32), 12u);
}

TEST(HizReduce, TakesTheFarthestDepthAndIgnoresNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(HizMin(0.25f, 0.5f), 0.25f);
  EXPECT_EQ(HizMin(nan, 0.5f), 0.5f);
  EXPECT_EQ(HizMin(0.5f, nan), 0.5f);
  EXPECT_TRUE(std::isnan(HizMin(nan, nan)));
  EXPECT_EQ(sizeof(HizReduce), 48u);
}

TEST(DisplayEncode, TransferFunctionsMatchTheirStandards) {
  struct Case {
    float in, srgb;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{0.0031308f, 0.04045f}, Case{0.18f, 0.46135613f}, Case{1.0f, 1.0f},
                       Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}}) {
    EXPECT_NEAR(LinearToSrgb(c.in), c.srgb, 2e-5f) << c.in;
  }
  EXPECT_NEAR(PqEncode(10000.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(PqEncode(100.0f), 0.5080784f, 1e-5f);
  EXPECT_NEAR(PqEncode(1000.0f), 0.7518271f, 1e-5f);
  EXPECT_LT(PqEncode(0.0f), 1e-6f);
  // Paper white maps scene 1.0; values stay between black and peak.
  EXPECT_NEAR(HdrChannel(1.0f, 203.0f, 1000.0f, 0.0f), PqEncode(203.0f), 1e-6f);
  EXPECT_NEAR(HdrChannel(100.0f, 203.0f, 1000.0f, 0.0f), PqEncode(1000.0f), 1e-6f);
  EXPECT_NEAR(HdrChannel(0.0f, 203.0f, 1000.0f, 0.5f), PqEncode(0.5f), 1e-6f);
  float r = 0, g = 0, b = 0;
  Rec709ToRec2020(1.0f, 1.0f, 1.0f, r, g, b);  // white stays white
  EXPECT_NEAR(r, 1.0f, 1e-4f);
  EXPECT_NEAR(g, 1.0f, 1e-4f);
  EXPECT_NEAR(b, 1.0f, 1e-4f);
  EXPECT_EQ(sizeof(DisplayEncodeConstants), 32u);
}

TEST(CoreShaderList, BlobsAreSpirv16WithAnEmptyDxilHalf) {
  for (const ShaderBlobs blobs : {shaders::hiz_cs(), shaders::display_encode_cs(), shaders::scene_rules_cs(),
                                     shaders::scene_blocks_cs()}) {
    ASSERT_GE(blobs.spirv.size(), 20u);
    EXPECT_EQ(blobs.spirv.size() % 4, 0u);
    std::uint32_t header[2];
    std::memcpy(header, blobs.spirv.data(), sizeof header);
    EXPECT_EQ(header[0], 0x07230203u);
    EXPECT_EQ(header[1], 0x00010600u);  // SPIR-V 1.6, Vulkan 1.3's
    EXPECT_TRUE(blobs.dxil.empty());
  }
}

using kemlin::shader_common::uvec3;

// The threads per group a compute shader's SPIR-V asks for.
uvec3 LocalSize(std::span<const std::byte> spirv) {
  const std::vector<std::uint32_t> size = shader_testing::ReadSpirvFacts(spirv).local_size;
  return size.size() == 3 ? uvec3(size[0], size[1], size[2]) : uvec3(0u, 0u, 0u);
}

TEST(CoreShaderList, MaterialAndAssemblyKernelsAreRegisteredInOrderWithTheirGroupSizes) {
  struct Case {
    ShaderBlobs blobs;
    const char* name;
    uvec3 threads;
  };
  const Case cases[] = {
      {shaders::hiz_cs(), "engine/render/shaders:hiz_cs", {8, 8, 1}},
      {shaders::material_count(), "engine/render/shaders:material_count", {8, 8, 1}},
      {shaders::material_offsets(), "engine/render/shaders:material_offsets", {1, 1, 1}},
      {shaders::material_scatter(), "engine/render/shaders:material_scatter", {8, 8, 1}},
      {shaders::material_rate(), "engine/render/shaders:material_rate", {8, 8, 1}},
      {shaders::assembly_cull(), "engine/render/shaders:assembly_cull", {64, 1, 1}},
      {shaders::assembly_clamp(), "engine/render/shaders:assembly_clamp", {1, 1, 1}},
      {shaders::assembly_parts(), "engine/render/shaders:assembly_parts", {64, 1, 1}},
      {shaders::assembly_finalize(), "engine/render/shaders:assembly_finalize", {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t header[2];
    ASSERT_GE(c.blobs.spirv.size(), sizeof header);
    std::memcpy(header, c.blobs.spirv.data(), sizeof header);
    EXPECT_EQ(header[0], 0x07230203u);
    EXPECT_EQ(header[1], 0x00010600u);
    EXPECT_TRUE(c.blobs.dxil.empty());
    EXPECT_EQ(FindShaderName(c.blobs.spirv), c.name);
    EXPECT_EQ(LocalSize(c.blobs.spirv), c.threads);
  }
}

}  // namespace
}  // namespace kemlin::render::shader
