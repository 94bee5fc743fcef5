#include "engine/world_shape/internal/module.h"

#include "engine/render/api/extracts.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "engine/world_shape/api/world_shape.h"
#include "engine/world_shape/internal/passes.h"
#include "engine/world_shape/internal/step.h"
#include "engine/world_shape/shader_list.h"

namespace kemlin::world_shape::detail {
namespace {

void Redeclare(const kecs::world& render, kecs::entity_t pass,
               const render::pass::Declaration& declaration) {
  if (pass == 0 || !render.is_alive(pass)) return;
  render.entity(pass).set(declaration);
}

}  // namespace

kecs::world RenderWorldOf(const kecs::world& game) {
  kecs::world* separate = render::SeparateRenderWorld(game);
  return kecs::world::view(separate != nullptr ? separate->impl() : game.impl());
}

void EnsurePipelines(const kecs::world& game, const kecs::world& render) {
  const render::ShaderService* service = game.get<render::ShaderService>();
  render::ShaderLibrary* library = service != nullptr ? service->shaders : nullptr;
  if (!render.has<ShapePipelines>()) render.set(ShapePipelines{});
  ShapePipelines* pipelines = render.get_mut<ShapePipelines>();
  if (pipelines->shaders == library) return;
  *pipelines = {library, 0, 0};
  if (library == nullptr) return;
  const render::ShaderBlobs splat = shaders::depth_splat_cs();
  const render::ShaderBlobs resolve = shaders::resolve_cs();
  pipelines->depth_splat = library->CreateComputePipeline({splat.spirv, splat.dxil});
  pipelines->resolve = library->CreateComputePipeline({resolve.spirv, resolve.dxil});
}

void RunShapeStep(const kecs::world& game, Shape& shape, const ShapePasses& passes,
                  const std::shared_ptr<ShapeFeedback>& feedback) {
  const kecs::world render = RenderWorldOf(game);
  const ShapeSettings* settings = game.get<ShapeSettings>();
  if (settings == nullptr || !render.has<ShapeState>()) return;
  EnsurePipelines(game, render);
  const ShapeInput* given = game.get<ShapeInput>();
  const ShapeInput input = given != nullptr ? *given : ShapeInput{};
  ShapeState& state = *render.get_mut<ShapeState>();

  // The last frame's resolve, taken once; a report of an older frame (recorded after this
  // step began) is dropped, so the frame publishes nothing and the next resolve resets.
  const std::uint32_t resolved = feedback->resolved_frame.exchange(0, std::memory_order_acq_rel);
  if (resolved != 0 && resolved == state.frame_count) {
    state.resolved = true;
    state.history_valid = true;
  }

  const HeightField field = StepShape(*settings, input, state);
  game.set(field);
  const ShapePipelines& pipelines = *render.get<ShapePipelines>();
  game.set(ShapeFrame{state, pipelines.depth_splat, pipelines.resolve,
                      state.enabled ? state.frame_count : 0u, feedback});

  const std::uint32_t maps = state.enabled ? state.resolution : shape.maps_resolution;
  const std::uint32_t published =
      field.published.valid ? field.published.resolution : shape.published_resolution;
  if (maps != shape.maps_resolution) {
    Redeclare(render, passes.maps, DeclareMaps(maps));
    Redeclare(render, passes.clear, DeclareSplatClear(maps));
  }
  if (published != shape.published_resolution)
    Redeclare(render, passes.publish, DeclarePublish(published));
  shape.maps_resolution = maps;
  shape.published_resolution = published;
}

}  // namespace kemlin::world_shape::detail
