#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "engine/render/graph/api/shader_registry.h"
#include "game/terrain/shaders/shader_list.h"

namespace kemlin::terrain::shaders {
namespace {

// Every entry point is registered under its full name with its own SPIR-V blob, and the
// DXIL half is empty in this build.
TEST(TerrainShaders, EveryEntryPointIsRegisteredWithItsBlob) {
  struct Entry {
    const char* name;
    render::ShaderBlobs (*blobs)();
  };
  const Entry entries[] = {
      {"clipmap_update", clipmap_update},   {"terrain_as", terrain_as},
      {"terrain_shadow_as", terrain_shadow_as}, {"terrain_ms", terrain_ms},
      {"terrain_ps", terrain_ps},           {"terrain_cull", terrain_cull},
      {"terrain_shadow_cull", terrain_shadow_cull}, {"terrain_vs", terrain_vs},
      {"terrain_ps_vertex", terrain_ps_vertex}, {"terrain_far_vs", terrain_far_vs},
      {"terrain_far_ps", terrain_far_ps},   {"terrain_resolve", terrain_resolve},
      {"terrain_resolve_far", terrain_resolve_far}, {"terrain_resolve_full", terrain_resolve_full},
      {"terrain_rt", terrain_rt},           {"grass_as", grass_as},
      {"grass_ms", grass_ms},               {"grass_ps", grass_ps},
      {"grass_resolve", grass_resolve},     {"grass_cull", grass_cull},
      {"grass_bake", grass_bake},           {"grass_vs", grass_vs},
      {"grass_ps_vertex", grass_ps_vertex}, {"grass_shell_cull", grass_shell_cull},
      {"grass_shell_vs", grass_shell_vs},   {"grass_shell_ps", grass_shell_ps},
      {"grass_shell_resolve", grass_shell_resolve},
  };
  ASSERT_EQ(std::size(entries), 27u);
  // Code shared by two entries (the grass and terrain pixel shaders only store the
  // visibility value) is found under the name registered first.
  auto first_with_code = [&](std::span<const std::byte> code) {
    for (const Entry& e : entries) {
      const auto other = e.blobs().spirv;
      if (std::equal(other.begin(), other.end(), code.begin(), code.end())) return std::string(e.name);
    }
    return std::string();
  };
  for (const Entry& e : entries) {
    const render::ShaderBlobs blobs = e.blobs();
    ASSERT_GE(blobs.spirv.size(), 20u) << e.name;
    EXPECT_EQ(static_cast<unsigned char>(blobs.spirv[0]), 0x03u) << e.name;  // SPIR-V magic, little end first
    EXPECT_TRUE(blobs.dxil.empty()) << e.name;
    EXPECT_EQ(render::FindShaderName(blobs.spirv), "game/terrain/shaders:" + first_with_code(blobs.spirv));
  }
}

}  // namespace
}  // namespace kemlin::terrain::shaders
