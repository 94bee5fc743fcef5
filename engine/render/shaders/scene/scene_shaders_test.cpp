#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/shaders/scene/shader_list.h"
#include "engine/render/shaders/shader_list.h"
#include "engine/render/shaders/spirv_facts.h"

namespace kemlin::render {
namespace {

using shader_testing::kSpirvCompute;
using shader_testing::kSpirvFragment;
using shader_testing::kSpirvMesh;
using shader_testing::kSpirvTask;
using shader_testing::kSpirvVertex;
using shader_testing::ReadSpirvFacts;
using shader_testing::SpirvFacts;

TEST(SceneShaderList, StagesGroupSizesAndNames) {
  namespace s = shaders::scene;
  struct Case {
    const char* name;
    ShaderBlobs blobs;
    std::uint32_t model;
    std::vector<std::uint32_t> local_size;
  };
  const std::vector<Case> cases{
      {"meshlet_as", s::meshlet_as(), kSpirvTask, {32, 1, 1}},
      {"meshlet_ms", s::meshlet_ms(), kSpirvMesh, {64, 1, 1}},
      {"meshlet_ps", s::meshlet_ps(), kSpirvFragment, {}},
      {"meshlet_cull", s::meshlet_cull(), kSpirvCompute, {32, 1, 1}},
      {"meshlet_instances", s::meshlet_instances(), kSpirvCompute, {64, 1, 1}},
      {"meshlet_instances_list", s::meshlet_instances_list(), kSpirvCompute, {64, 1, 1}},
      {"meshlet_vs", s::meshlet_vs(), kSpirvVertex, {}},
      {"meshlet_ps_vertex", s::meshlet_ps_vertex(), kSpirvFragment, {}},
      {"meshlet_resolve", s::meshlet_resolve(), kSpirvCompute, {8, 8, 1}},
      {"meshlet_capture", s::meshlet_capture(), kSpirvCompute, {8, 8, 1}},
      {"meshlet_resolve_guides", s::meshlet_resolve_guides(), kSpirvCompute, {8, 8, 1}},
  };
  for (const Case& c : cases) {
    const SpirvFacts facts = ReadSpirvFacts(c.blobs.spirv);
    EXPECT_EQ(facts.version, 0x00010600u) << c.name;
    EXPECT_EQ(facts.model, c.model) << c.name;
    EXPECT_EQ(facts.local_size, c.local_size) << c.name;
    EXPECT_TRUE(c.blobs.dxil.empty()) << c.name;
    EXPECT_EQ(FindShaderName(c.blobs.spirv), std::string("engine/render/shaders/scene:") + c.name);
  }
  // The mesh stage declares exactly one meshlet's limits.
  const SpirvFacts mesh = ReadSpirvFacts(s::meshlet_ms().spirv);
  EXPECT_EQ(mesh.max_vertices, 64u);
  EXPECT_EQ(mesh.max_primitives, 124u);
  EXPECT_TRUE(mesh.triangles);
}

TEST(SceneShaderList, ShadowCasterPixelStages) {
  for (const ShaderBlobs blobs : {shaders::shadow_caster_ps(), shaders::shadow_caster_mesh_ps()}) {
    const SpirvFacts facts = ReadSpirvFacts(blobs.spirv);
    EXPECT_EQ(facts.version, 0x00010600u);
    EXPECT_EQ(facts.model, kSpirvFragment);
  }
  EXPECT_EQ(FindShaderName(shaders::shadow_caster_ps().spirv), "engine/render/shaders:shadow_caster_ps");
}

}  // namespace
}  // namespace kemlin::render
