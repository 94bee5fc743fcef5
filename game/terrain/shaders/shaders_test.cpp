#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>
#include <array>
#include <span>
#include <string>

#include "engine/render/graph/api/shader_registry.h"
#include "game/terrain/shaders/shader_list.h"
#include "game/terrain/shaders/terrain_records.h"
#include "libs/testkit/api/spirv_offsets.h"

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

// The shaders lay the shared records out exactly as the C++ side does.
TEST(TerrainShaders, RecordLayoutsMatchTheCppRecords) {
  using namespace kemlin::terrain::gpu;
  auto resolve = testkit::ReadSpirvMemberOffsets(terrain_resolve().spirv);
  auto update = testkit::ReadSpirvMemberOffsets(clipmap_update().spirv);
  struct Check {
    testkit::SpirvMemberOffsets* blob;
    const char* record;
    std::uint32_t member;
    std::size_t offset;
  };
  const Check checks[] = {
      {&resolve, "ClipmapConstants", 9, offsetof(ClipmapConstants, noise_seed)},
      {&resolve, "ClipmapConstants", 15, offsetof(ClipmapConstants, levels)},
      {&resolve, "ClipmapConstants", 16, offsetof(ClipmapConstants, biome_max_height_cm)},
      {&resolve, "ClipmapConstants", 24, offsetof(ClipmapConstants, ao_size)},
      {&resolve, "ClipmapConstants", 26, offsetof(ClipmapConstants, rt_origin)},
      {&resolve, "ClipmapConstants", 31, offsetof(ClipmapConstants, layers)},
      {&resolve, "ClipmapConstants", 32, offsetof(ClipmapConstants, lawn_wind)},
      {&resolve, "ClipmapConstants", 34, offsetof(ClipmapConstants, lawn_look)},
      {&resolve, "WindSampler", 3, offsetof(WindSampler, cascades)},
      {&resolve, "WindSampler", 7, offsetof(WindSampler, resolution)},
      {&resolve, "GrassLook", 58, offsetof(GrassLook, species_count)},
      {&resolve, "GrassLook", 73, offsetof(GrassLook, reactive)},
      {&resolve, "GrassLook", 80, offsetof(GrassLook, species)},
      {&resolve, "GrassLook", 81, offsetof(GrassLook, lawn)},
      {&resolve, "GrassLook", 82, offsetof(GrassLook, trample)},
      {&resolve, "LawnLook", 1, offsetof(LawnLook, clump_lush)},
      {&resolve, "LawnLook", 8, offsetof(LawnLook, blade_tint)},
      {&resolve, "LawnLook", 27, offsetof(LawnLook, canopy_norm)},
      {&resolve, "GrassSpeciesTable", 26, offsetof(GrassSpeciesTable, indicator_b)},
      {&resolve, "SkyLayer", 8, offsetof(SkyLayer, pad)},
      {&resolve, "MaterialLayer", 5, offsetof(MaterialLayer, mean)},
      {&resolve, "MaterialLayer", 6, offsetof(MaterialLayer, shading)},
      {&resolve, "CanopyLayer", 4, offsetof(CanopyLayer, look)},
      {&update, "UpdateTile", 2, offsetof(UpdateTile, z)},
      {&update, "PageEntry", 2, offsetof(PageEntry, page)},
      {&update, "TerrainDraw", 3, offsetof(TerrainDraw, draw_tiles)},
      {&update, "ErosionLayer", 1, offsetof(ErosionLayer, pad)},
  };
  for (const Check& c : checks) {
    const auto& members = (*c.blob)[c.record];
    ASSERT_TRUE(members.count(c.member)) << c.record << " member " << c.member;
    EXPECT_EQ(members.at(c.member), (std::set<std::uint32_t>{static_cast<std::uint32_t>(c.offset)}))
        << c.record << " member " << c.member;
  }
  EXPECT_EQ(resolve["ClipmapConstants"].size(), 35u);
  EXPECT_EQ(resolve["GrassLook"].size(), 83u);
}

}  // namespace
}  // namespace kemlin::terrain::shaders
