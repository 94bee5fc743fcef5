#include <gtest/gtest.h>

#include <cstddef>

#include "engine/render/graph/api/shader_registry.h"
#include "game/terrain/sky_light/shader_list.h"
#include "game/terrain/sky_light/shaders/sky_records.h"

namespace kemlin::terrain::sky_light::shaders {
namespace {

TEST(SkyLightShaders, BothKernelsAreRegisteredWithTheirBlobs) {
  struct Entry {
    const char* name;
    render::ShaderBlobs (*blobs)();
  };
  for (const Entry& e : {Entry{"clipmap_sky", clipmap_sky}, Entry{"sky_reset", sky_reset}}) {
    const render::ShaderBlobs blobs = e.blobs();
    ASSERT_GE(blobs.spirv.size(), 20u) << e.name;
    EXPECT_EQ(static_cast<unsigned char>(blobs.spirv[0]), 0x03u) << e.name;  // SPIR-V magic, little end first
    EXPECT_EQ(render::FindShaderName(blobs.spirv), std::string("game/terrain/sky_light:") + e.name);
  }
}

TEST(SkyLightShaders, BakeRecordLayout) {
  EXPECT_EQ(sizeof(gpu::SkyBake), 48u);
  EXPECT_EQ(offsetof(gpu::SkyBake, tiles), 32u);
  EXPECT_EQ(offsetof(gpu::SkyBake, tile_count), 40u);
}

}  // namespace
}  // namespace kemlin::terrain::sky_light::shaders
