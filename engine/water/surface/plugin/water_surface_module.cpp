#include <cmath>
#include <memory>
#include <string>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/render/api/extracts.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/pass/api/passes.h"
#include "engine/water/api/water_module.h"
#include "engine/water/surface/api/water_surface.h"
#include "engine/water/surface/shader_list.h"

namespace kemlin::water {

void ExtractSurfaceFrame(kecs::world& game, kecs::world& render) {
  if (const detail::SurfaceFrame* frame = game.get<detail::SurfaceFrame>()) {
    render.set(*frame);
  } else if (render.has<detail::SurfaceFrame>()) {
    render.remove<detail::SurfaceFrame>();
  }
}

namespace {

// The render world and the two pass entities the frame system enables and re-declares.
struct SurfacePasses {
  kecs::world render;
  kecs::entity_t tiles = 0;
  kecs::entity_t surface = 0;
};

void FollowLibrary(detail::SurfacePipeline& pipeline, const render::ShaderService* service) {
  if (service != nullptr) {
    render::ShaderLibrary* library = service->shaders;
    if (library == pipeline.library) return;
    pipeline.library = library;
    // The surface shading comes with the sun-shadow lookup it calls: no pipeline until then.
    pipeline.surface_pipeline = 0;
    pipeline.tiles_pipeline = 0;
    if (library != nullptr) {
      const render::ShaderBlobs tiles = shaders::tiles_cs();
      pipeline.tiles_pipeline = library->CreateComputePipeline({tiles.spirv, tiles.dxil});
    }
  } else if (pipeline.library != nullptr) {
    pipeline = detail::SurfacePipeline{nullptr, 0, 0, pipeline.tile_capacity};
  }
}

void RunSurfaceFrame(kecs::iter& it, const SurfacePasses& passes) {
  while (it.next()) {
  }
  kecs::world world = it.world();
  const WaterField* field = world.get<WaterField>();
  const render::FrameView* view = world.get<render::FrameView>();
  detail::SurfaceFrame* frame = world.get_mut<detail::SurfaceFrame>();
  detail::SurfacePipeline* pipeline = world.get_mut<detail::SurfacePipeline>();
  if (frame == nullptr || pipeline == nullptr) return;
  FollowLibrary(*pipeline, world.get<render::ShaderService>());
  const WaterGrid* grid = field != nullptr ? field->grid.get() : nullptr;
  const bool valid = grid != nullptr && grid->Valid() && view != nullptr;
  const bool same_world = passes.render.get_world().impl() == world.get_world().impl();
  const auto pass_entity = [&](kecs::entity_t e) { return same_world ? world.entity(e) : passes.render.entity(e); };
  if (valid) {
    WaterSurfacePass& s = frame->surface;
    s.placement[0] = static_cast<float>(grid->origin_x - view->position[0]);
    s.placement[1] = static_cast<float>(grid->origin_z - view->position[2]);
    s.placement[2] = 1.0f / grid->cell;
    s.placement[3] = 1.0f;
    s.camera_y = static_cast<float>(view->position[1]);
    s.time_s = static_cast<float>(std::fmod(static_cast<double>(view->elapsed_seconds), 3600.0));
    s.width = std::max<std::uint32_t>(view->render_extent[0], 1);
    s.height = std::max<std::uint32_t>(view->render_extent[1], 1);
    s.look = CurrentWaterLookBlock();
    frame->field_width = grid->size_x;
    frame->field_height = grid->size_z;
    frame->surface_pipeline = pipeline->surface_pipeline;
    frame->tiles_pipeline = pipeline->tiles_pipeline;
    WaterTilesPass& t = frame->tiles;
    std::copy(std::begin(s.placement), std::end(s.placement), std::begin(t.placement));
    t.camera_y = s.camera_y;
    t.width = s.width;
    t.height = s.height;
    const std::uint32_t tiles = ((s.width + 7) / 8) * ((s.height + 7) / 8);
    if (pipeline->tile_capacity < tiles) {
      pipeline->tile_capacity = tiles;
      pass_entity(passes.tiles).set(TilesDeclaration(tiles));
    }
    frame->tile_capacity = pipeline->tile_capacity;
  }
  for (const kecs::entity_t e : {passes.tiles, passes.surface}) {
    if (valid) {
      pass_entity(e).enable();
    } else {
      pass_entity(e).disable();
    }
  }
}

}  // namespace

WaterSurfaceModule::WaterSurfaceModule(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<WaterSurfaceModule>();
  RegisterWaterField(world);
  ecs::AddTrait<ecs::trait::Derived>(ecs::Register<render::ShaderService>(world));
  render::RegisterFrameView(world);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<detail::SurfaceFrame>(world)));
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<detail::SurfacePipeline>(world));
  if (!world.has<WaterField>()) world.set(WaterField{});
  world.set(detail::SurfaceFrame{});
  world.set(detail::SurfacePipeline{});

  kecs::world* separate = render::SeparateRenderWorld(world);
  if (separate != nullptr && separate->impl() == world.impl()) separate = nullptr;
  const kecs::world render_world = (separate != nullptr ? *separate : world).get_world();
  if (separate != nullptr) {
    ecs::RegisterTraits(*separate);
    const kecs::entity component =
        ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<detail::SurfaceFrame>(*separate)));
    ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<render::Extracts>(world)));
    if (render::AddExtract(world, &ExtractSurfaceFrame, component.id())) ExtractSurfaceFrame(world, *separate);
  }

  world.import<render::pass::Passes>();
  const kecs::world view = render_world;
  // From the root: the constructor runs inside the module's scope.
  kecs::entity surface = render_world.entity((std::string("::") + kSurfacePass).c_str());
  surface.set(SurfaceDeclaration());
  surface.set(render::pass::Record{render::pass::AddRecordCallback(
      [view](render::pass::Recorder& recorder) { RecordSurface(recorder, view.get<detail::SurfaceFrame>()); })});
  surface.disable();
  kecs::entity tiles = render_world.entity((std::string("::") + kTilesPass).c_str());
  tiles.set(TilesDeclaration(1));
  tiles.set(render::pass::Record{render::pass::AddRecordCallback(
      [view](render::pass::Recorder& recorder) { RecordTiles(recorder, view.get<detail::SurfaceFrame>()); })});
  tiles.disable();

  const auto passes = std::make_shared<SurfacePasses>(SurfacePasses{render_world, tiles.id(), surface.id()});
  ecs::SystemKind<ecs::phase::Cull>(world.system("WaterSurfaceFrame")).run([passes](kecs::iter& it) {
    RunSurfaceFrame(it, *passes);
  });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::water::WaterSurfaceModule",
                                               [](kecs::world& world) { world.import<WaterSurfaceModule>(); });

}  // namespace
}  // namespace kemlin::water
