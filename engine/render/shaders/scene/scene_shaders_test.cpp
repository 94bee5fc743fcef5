#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/shaders/scene/shader_list.h"
#include "engine/render/shaders/shader_list.h"

namespace kemlin::render {
namespace {

// What the pipeline creation relies on, read back from the SPIR-V: the stage, the group
// size and the mesh stage's output limits.
struct ModuleFacts {
  std::uint32_t version = 0;
  std::uint32_t model = 0xFFFFFFFFu;
  std::vector<std::uint32_t> local_size;
  std::uint32_t max_vertices = 0;
  std::uint32_t max_primitives = 0;
  bool triangles = false;
};

ModuleFacts Read(std::span<const std::byte> blob) {
  ModuleFacts facts;
  std::vector<std::uint32_t> words(blob.size() / 4);
  std::memcpy(words.data(), blob.data(), words.size() * 4);
  if (words.size() < 5 || words[0] != 0x07230203u) return facts;
  facts.version = words[1];
  std::map<std::uint32_t, std::uint32_t> constants;
  std::vector<std::uint32_t> size_ids;
  for (std::size_t at = 5; at < words.size();) {
    const std::uint32_t count = words[at] >> 16;
    const std::uint32_t op = words[at] & 0xFFFFu;
    if (count == 0 || at + count > words.size()) break;
    if (op == 15) facts.model = words[at + 1];  // OpEntryPoint
    if (op == 43 && count == 4) constants[words[at + 2]] = words[at + 3];  // OpConstant
    // OpExecutionModeId LocalSizeId: the size as constant ids, glslang's form for SPIR-V 1.6.
    if (op == 331 && words[at + 2] == 38) size_ids.assign(words.begin() + at + 3, words.begin() + at + 6);
    if (op == 16) {                              // OpExecutionMode
      const std::uint32_t mode = words[at + 2];
      if (mode == 17) facts.local_size.assign(words.begin() + at + 3, words.begin() + at + 6);
      if (mode == 26) facts.max_vertices = words[at + 3];
      if (mode == 5270) facts.max_primitives = words[at + 3];
      if (mode == 5298) facts.triangles = true;
    }
    at += count;
  }
  for (const std::uint32_t id : size_ids) facts.local_size.push_back(constants.count(id) ? constants[id] : 0);
  return facts;
}

constexpr std::uint32_t kVertex = 0;
constexpr std::uint32_t kFragment = 4;
constexpr std::uint32_t kCompute = 5;
constexpr std::uint32_t kTask = 5364;
constexpr std::uint32_t kMesh = 5365;

TEST(SceneShaderList, StagesGroupSizesAndNames) {
  namespace s = shaders::scene;
  struct Case {
    const char* name;
    ShaderBlobs blobs;
    std::uint32_t model;
    std::vector<std::uint32_t> local_size;
  };
  const std::vector<Case> cases{
      {"meshlet_as", s::meshlet_as(), kTask, {32, 1, 1}},
      {"meshlet_ms", s::meshlet_ms(), kMesh, {64, 1, 1}},
      {"meshlet_ps", s::meshlet_ps(), kFragment, {}},
      {"meshlet_cull", s::meshlet_cull(), kCompute, {32, 1, 1}},
      {"meshlet_instances", s::meshlet_instances(), kCompute, {64, 1, 1}},
      {"meshlet_instances_list", s::meshlet_instances_list(), kCompute, {64, 1, 1}},
      {"meshlet_vs", s::meshlet_vs(), kVertex, {}},
      {"meshlet_ps_vertex", s::meshlet_ps_vertex(), kFragment, {}},
      {"meshlet_resolve", s::meshlet_resolve(), kCompute, {8, 8, 1}},
      {"meshlet_resolve_guides", s::meshlet_resolve_guides(), kCompute, {8, 8, 1}},
  };
  for (const Case& c : cases) {
    const ModuleFacts facts = Read(c.blobs.spirv);
    EXPECT_EQ(facts.version, 0x00010600u) << c.name;
    EXPECT_EQ(facts.model, c.model) << c.name;
    EXPECT_EQ(facts.local_size, c.local_size) << c.name;
    EXPECT_TRUE(c.blobs.dxil.empty()) << c.name;
    EXPECT_EQ(FindShaderName(c.blobs.spirv), std::string("engine/render/shaders/scene:") + c.name);
  }
  // The mesh stage declares exactly one meshlet's limits.
  const ModuleFacts mesh = Read(s::meshlet_ms().spirv);
  EXPECT_EQ(mesh.max_vertices, 64u);
  EXPECT_EQ(mesh.max_primitives, 124u);
  EXPECT_TRUE(mesh.triangles);
}

TEST(SceneShaderList, ShadowCasterPixelStages) {
  for (const ShaderBlobs blobs : {shaders::shadow_caster_ps(), shaders::shadow_caster_mesh_ps()}) {
    const ModuleFacts facts = Read(blobs.spirv);
    EXPECT_EQ(facts.version, 0x00010600u);
    EXPECT_EQ(facts.model, kFragment);
  }
  EXPECT_EQ(FindShaderName(shaders::shadow_caster_ps().spirv), "engine/render/shaders:shadow_caster_ps");
}

}  // namespace
}  // namespace kemlin::render
