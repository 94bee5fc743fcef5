#include "engine/render/internal/pass_registration.h"

#include <algorithm>
#include <span>

#include "engine/ecs/api/traits.h"
#include "engine/render/api/profiler.h"
#include "engine/render/api/screen_census.h"
#include "engine/render/api/services.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/internal/scene_clear.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

std::vector<CorePassImport>& ImportList() {
  static std::vector<CorePassImport> imports;
  return imports;
}

}  // namespace

const std::vector<CorePassImport>& CorePassImports() {
  return ImportList();
}

bool AddCorePassImport(CorePassImport import) {
  if (import != nullptr) ImportList().push_back(import);
  return true;
}

std::uint32_t MergeLightingReads(std::uint32_t material_reads, std::uint32_t lighting_reads) {
  const auto own = graph::ResourceLists::Entries(material_reads);
  const auto lighting = graph::ResourceLists::Entries(lighting_reads);
  std::vector<graph::ResourceAccess> merged(own.begin(), own.end());
  bool grew = false;
  for (const graph::ResourceAccess& entry : lighting) {
    const bool present =
        std::any_of(merged.begin(), merged.end(),
                    [&](const graph::ResourceAccess& e) { return e.name == entry.name; });
    if (!present) {
      merged.push_back(entry);
      grew = true;
    }
  }
  if (!grew) return material_reads;
  return graph::ResourceLists::Intern(merged);
}

void RegisterPasses(kecs::world& world, const PassRegistration& registration) {
  graph::RegisterComponents(world);
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<FrameTimes>(world));
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<ScreenCensus>(world));
  CreateSceneClearPass(world, registration.breadcrumb);
  if (registration.register_scene_pass) registration.register_scene_pass(world);
  if (registration.register_lighting_passes) registration.register_lighting_passes(world);
  if (registration.create_scene_tlas_pass) registration.create_scene_tlas_pass(world);
  world.set(registration.display);
  RegisterCorePasses(world, registration);
}

void RegisterCorePasses(kecs::world& world, const PassRegistration& registration) {
  if (registration.renderer == nullptr) return;
  if (!world.has<Service>()) {
    ecs::AddTrait<ecs::trait::Derived>(ecs::Register<Service>(world));
    world.set(Service{registration.renderer});
  }
  for (CorePassImport import : CorePassImports()) import(world, registration.shaders);

  const kecs::entity lighting = world.lookup("::FrameLighting");
  kecs::entity material = world.lookup("::MaterialResolve");
  if (!lighting.is_valid() || !material.is_valid()) return;
  const graph::Reads* lighting_reads = lighting.get<graph::Reads>();
  const graph::Reads* material_reads = material.get<graph::Reads>();
  if (lighting_reads == nullptr || material_reads == nullptr) return;
  const std::uint32_t merged = MergeLightingReads(material_reads->list, lighting_reads->list);
  if (merged != material_reads->list) material.set(graph::Reads{merged});
}

void PublishFrameInputs(graph::RenderGraph& graph, kecs::world& world,
                        const krhi::BufferHandle& frame_lighting,
                        const krhi::BufferHandle& sky_lighting, const FrameCamera& camera) {
  graph.ImportBuffer("FrameLightingConstants", frame_lighting);
  graph.ImportBuffer("SkyLighting", sky_lighting);
  world.set(camera);
}

}  // namespace kemlin::render
