#include "engine/render/internal/scene_clear.h"

#include <array>
#include <memory>
#include <utility>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {
namespace {

// The graph keeps its textures alive for the frame; the clear only borrows them.
krhi::TextureHandle Borrowed(const graph::PassContext& context, std::string_view name) {
  return krhi::Borrow(graph::FindTexture(context.resources, name));
}

}  // namespace

void RecordSceneClear(const graph::PassContext& context,
                      const std::function<void(std::string_view)>& breadcrumb) {
  if (breadcrumb) breadcrumb("scene clear");
  krhi::ICommandList* list = context.commandList;
  if (list == nullptr) return;
  if (krhi::TextureHandle visibility = Borrowed(context, "Visibility")) {
    list->ClearTextureUInt(visibility, krhi::kAllSubresources, 0);
  }
  if (krhi::TextureHandle hdr = Borrowed(context, "HDR")) {
    list->ClearTextureFloat(hdr, krhi::kAllSubresources, {0.0f, 0.0f, 0.0f, 0.0f});
  }
  if (krhi::TextureHandle depth = Borrowed(context, "SceneDepth")) {
    list->ClearDepthStencilTexture(depth, krhi::kAllSubresources, 0.0f, 0);
  }
}

void CreateSceneClearPass(kecs::world& world, std::function<void(std::string_view)> breadcrumb) {
  const std::array<graph::ResourceAccess, 3> writes{graph::ResourceAccess{"HDR", 0, 0},
                                                    graph::ResourceAccess{"SceneDepth", 0, 0},
                                                    graph::ResourceAccess{"Visibility", 0, 0}};
  kecs::entity pass = world.entity("SceneClear");
  pass.set(graph::RenderPass{1, -1000});
  pass.add<graph::ParallelRecord>();
  pass.set(graph::Writes{graph::ResourceLists::Intern(writes)});
  pass.set(graph::PassExecute{graph::AddPassCallback(
      [breadcrumb = std::move(breadcrumb)](const graph::PassContext& context) {
        RecordSceneClear(context, breadcrumb);
      })});
}

}  // namespace kemlin::render
