// The scene's passes in the render world: "MeshletScene" and "MaterialResolve", the two
// shadow-caster passes, and "SceneTlas" with ray tracing. Each record callback hands the
// graph's context to the recorder set for it; the TLAS pass records its rebuild itself.
#include <array>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/internal/meshlet_scene.h"
#include "engine/render/internal/renderer_core.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

// Access codes of the pass declarations.
constexpr std::uint32_t kConstants = 0x2;
constexpr std::uint32_t kShaderRead = 0x60;
constexpr std::uint32_t kShaderWrite = 0x80;

graph::ResourceAccess Need(std::string_view name, std::uint32_t state) { return {name, state, 0}; }
graph::ResourceAccess Optional(std::string_view name, std::uint32_t state) { return {name, state, 1}; }

kecs::entity DeclarePass(kecs::world& world, const char* name, std::int16_t order,
                         std::span<const graph::ResourceAccess> reads, std::span<const graph::ResourceAccess> writes,
                         graph::PassCallback callback) {
  kecs::entity pass = world.entity(name);
  pass.set(graph::RenderPass{1, order});
  pass.set(graph::Reads{graph::ResourceLists::Intern(reads)});
  pass.set(graph::Writes{graph::ResourceLists::Intern(writes)});
  pass.set(graph::PassExecute{graph::AddPassCallback(std::move(callback))});
  return pass;
}

}  // namespace

void MeshletScene::RegisterScenePass(kecs::world& world) {
  const std::array scene_reads{Need("SceneVertices", kShaderRead), Need("SceneMeshlets", kShaderRead),
                               Need("SceneLods", kShaderRead)};
  const std::array scene_writes{Need("SceneDepth", 0), Need("Visibility", 0), Optional("HZB", kShaderWrite)};
  DeclarePass(world, "MeshletScene", 20, scene_reads, scene_writes, [this](const graph::PassContext& context) {
    if (recorders_.meshlet_scene) recorders_.meshlet_scene(*this, context);
  }).add<graph::ParallelRecord>();

  const std::array resolve_reads{Need("Visibility", kShaderRead),
                                 Need("SceneVertices", kShaderRead),
                                 Need("SceneMeshlets", kShaderRead),
                                 Need("SkyLighting", kShaderRead),
                                 Optional("AmbientOcclusion", kShaderRead),
                                 Optional("ContactShadows", kShaderRead),
                                 Optional("IndirectDiffuse", kShaderRead),
                                 Optional("Reflections", kShaderRead)};
  const std::array resolve_writes{Need("HDR", kShaderWrite),
                                  Optional("SubsurfaceDiffuse", kShaderWrite),
                                  Optional("SubsurfaceParams", kShaderWrite),
                                  Optional("RayGuideDiffuseAlbedo", kShaderWrite),
                                  Optional("RayGuideSpecularAlbedo", kShaderWrite),
                                  Optional("RayGuideNormalRoughness", kShaderWrite),
                                  Optional("RayIndirectDiffuse", kShaderWrite),
                                  Optional("SurfaceMotion", kShaderWrite),
                                  Optional("ReactiveMask", kShaderWrite)};
  std::vector<graph::ResourceAccess> reads(resolve_reads.begin(), resolve_reads.end());
  // Reads that resolvers added before this world was handed over.
  for (const std::string& name : resolver_reads_) {
    reads.push_back({name, static_cast<std::uint32_t>(krhi::ResourceStates::ShaderResource), 0});
  }
  DeclarePass(world, "MaterialResolve", 110, reads, resolve_writes, [this](const graph::PassContext& context) {
    if (recorders_.material_resolve) recorders_.material_resolve(*this, context);
  });
}

void MeshletScene::RegisterLightingPasses(kecs::world& world) {
  const std::array shadow_reads{Need("ShadowConstants", kConstants), Need("ShadowPageTable", kShaderRead),
                                Need("SceneVertices", kShaderRead),  Need("SceneMeshlets", kShaderRead),
                                Need("SceneLods", kShaderRead),      Optional("SurfaceLook", kConstants)};
  const std::array shadow_writes{Need("ShadowAtlas", kShaderWrite)};
  DeclarePass(world, "ShadowCasters", 98, shadow_reads, shadow_writes, [this](const graph::PassContext& context) {
    if (recorders_.shadow_casters) recorders_.shadow_casters(*this, context);
  });

  const std::array local_reads{Optional("SceneVertices", kShaderRead), Optional("SceneMeshlets", kShaderRead),
                               Optional("SceneLods", kShaderRead), Optional("SurfaceLook", kConstants)};
  const std::array local_writes{Need("LocalShadowAtlas", kShaderWrite)};
  DeclarePass(world, "LocalShadowCasters", 98, local_reads, local_writes, [this](const graph::PassContext& context) {
    if (recorders_.local_shadow_casters) recorders_.local_shadow_casters(*this, context);
  });
}

void MeshletScene::CreateSceneTlasPass(kecs::world& world) {
  rt_->CreateSceneTlasPass(world, [this] {
    const FrameConstants& frame = core_.FrameConstantsCopy();
    std::array<double, 3> origin{};
    for (int axis = 0; axis < 3; ++axis) {
      origin[axis] = static_cast<double>(frame.camera_pos_hi[axis]) + static_cast<double>(frame.camera_pos_lo[axis]);
    }
    return origin;
  });
}

}  // namespace kemlin::render
