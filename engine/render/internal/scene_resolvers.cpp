#include "engine/render/internal/scene_resolvers.h"

#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/internal/draw_commands.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {

std::uint32_t VisibilityResolvers::Add(VisibilityResolver resolver) {
  if (resolvers_.size() >= kMaxVisibilityResolvers) return 0;
  resolvers_.push_back(std::move(resolver));
  return static_cast<std::uint32_t>(resolvers_.size());
}

std::uint32_t VisibilityResolvers::AddReading(kecs::world* world, VisibilityResolver resolver,
                                              std::span<const std::string_view> reads) {
  const std::uint32_t id = Add(std::move(resolver));
  if (id == 0 || reads.empty() || world == nullptr) return id;
  kecs::entity pass = world->lookup("::MaterialResolve");
  if (!pass.is_valid()) return id;
  const graph::Reads* current = pass.get<graph::Reads>();
  if (current == nullptr) return id;
  std::uint32_t list = current->list;
  for (const std::string_view name : reads) {
    graph::ResourceAccess access;
    access.name = name;
    access.state = static_cast<std::uint32_t>(krhi::ResourceStates::ShaderResource);
    graph::ResourceLists::Append(list, access);
  }
  pass.set(graph::Reads{list});
  return id;
}

void VisibilityResolvers::Run(PassContext& context,
                              const std::function<void(std::string_view, std::int64_t)>& breadcrumb) const {
  for (std::size_t i = 0; i < resolvers_.size(); ++i) {
    if (breadcrumb) breadcrumb("visibility resolver", static_cast<std::int64_t>(i + 1));
    if (resolvers_[i]) resolvers_[i](context);
  }
}

void DispatchVisibilityTiles(DrawCommandHost& host, DrawCommands& commands, std::uint32_t material_tiles,
                             std::uint32_t pipeline, std::uint32_t constants, std::uint8_t kind) {
  if (kind >= kMaterialKinds || pipeline == 0 || !host.FrameOpen()) return;
  PipelineView record;
  if (!host.Pipeline(pipeline, record) || record.kind != 0) return;
  if (record.pending) {
    host.ResolvePipelines();
    if (!host.Pipeline(pipeline, record) || record.kind != 0) return;
  }
  if (!record.compute) return;
  host.Breadcrumb("visibility tiles, kind", kind);
  commands.DispatchIndirect(pipeline, constants, material_tiles, std::uint64_t{kind} * 12);
}

}  // namespace kemlin::render
