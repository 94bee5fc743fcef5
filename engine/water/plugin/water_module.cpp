#include "engine/water/api/water_module.h"

#include <memory>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/render/api/extracts.h"
#include "engine/render/api/services.h"
#include "engine/render/pass/api/passes.h"
#include "engine/render/pass/api/recorder.h"

namespace kemlin::water {

void ExtractWaterField(kecs::world& game, kecs::world& render) {
  if (const WaterField* field = game.get<WaterField>()) {
    render.set(*field);
  } else if (render.has<WaterField>()) {
    render.remove<WaterField>();
  }
}

render::pass::Declaration UploadDeclaration(std::uint32_t width, std::uint32_t height) {
  render::pass::Declaration d;
  d.stage = 0;
  d.order = -100;
  render::pass::TextureCreate texture;
  texture.name = kWaterFieldTexture;
  texture.width = width;
  texture.height = height;
  texture.mip_levels = 1;
  texture.array_size = 1;
  texture.format = render::pass::Format::kRgba16Float;
  texture.depth = 1;
  texture.render_target = 0;
  texture.array = 0;
  texture.usage = render::pass::Usage::kCopyWrite;
  texture.persistent = 1;
  render::pass::TextureLists::Append(d.textures, texture);
  return d;
}

void RecordUpload(render::pass::Recorder& recorder, kecs::world& render) {
  detail::Uploaded* uploaded = render.get_mut<detail::Uploaded>();
  if (uploaded == nullptr) return;
  const bool is_new = recorder.TextureIsNew(kWaterFieldTexture);
  WaterGridRef grid;
  if (const WaterField* field = render.get<WaterField>(); field != nullptr && field->grid && field->grid->Valid()) {
    grid = field->grid;
  }
  if (!is_new && uploaded->uploaded && uploaded->grid == grid) return;
  const UploadExtentValue extent = UploadExtent(grid.get());
  const render::pass::TextureSize size = recorder.TextureExtent(kWaterFieldTexture);
  // A resize is declared by WaterFieldSize; a later frame writes the texture of that size.
  if (size.width != 0 && (size.width != extent.width || size.height != extent.height)) return;
  const std::vector<std::byte> texels = PackTexels(grid.get());
  recorder.UploadTexture(kWaterFieldTexture, texels, extent.width * 8, 0);
  *uploaded = detail::Uploaded{std::move(grid), true};
}

namespace {

struct UploadPass {
  kecs::world render;
  kecs::entity_t entity = 0;
};

void RunWaterFieldSize(kecs::iter& it, const UploadPass& pass) {
  while (it.next()) {
  }
  kecs::world world = it.world();
  detail::UploadSize* size = world.get_mut<detail::UploadSize>();
  if (size == nullptr) return;
  const WaterField* field = world.get<WaterField>();
  const UploadExtentValue extent = UploadExtent(field != nullptr ? field->grid.get() : nullptr);
  if (extent.width == size->width && extent.height == size->height) return;
  size->width = extent.width;
  size->height = extent.height;
  const render::pass::Declaration declaration = UploadDeclaration(extent.width, extent.height);
  if (pass.render.impl() == it.world().get_world().impl()) {
    world.entity(pass.entity).set(declaration);  // through the system's stage
  } else {
    pass.render.entity(pass.entity).set(declaration);
  }
}

}  // namespace

WaterModule::WaterModule(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<WaterModule>();
  RegisterWaterField(world);
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<detail::UploadSize>(world));
  if (!world.has<WaterField>()) world.set(WaterField{});
  const UploadExtentValue extent = UploadExtent(world.get<WaterField>()->grid.get());
  world.set(detail::UploadSize{extent.width, extent.height});

  kecs::world* separate = render::SeparateRenderWorld(world);
  if (separate != nullptr && separate->impl() == world.impl()) separate = nullptr;
  // A view: the render world is kept by the game world, never by its own passes.
  const kecs::world render_world = (separate != nullptr ? *separate : world).get_world();
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<detail::Uploaded>(render_world)));
  render_world.set(detail::Uploaded{});
  if (separate != nullptr) {
    const kecs::entity component = RegisterWaterField(*separate);
    ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<render::Extracts>(world)));
    if (render::AddExtract(world, &ExtractWaterField, component.id())) ExtractWaterField(world, *separate);
  }

  world.import<render::pass::Passes>();
  // From the root: the constructor runs inside the module's scope.
  kecs::entity pass = render_world.entity((std::string("::") + kUploadPass).c_str());
  pass.set(UploadDeclaration(extent.width, extent.height));
  kecs::world view = render_world;
  pass.set(render::pass::Record{render::pass::AddRecordCallback(
      [view](render::pass::Recorder& recorder) mutable { RecordUpload(recorder, view); })});

  const auto context = std::make_shared<UploadPass>(UploadPass{render_world, pass.id()});
  ecs::SystemKind<ecs::phase::Cull>(world.system("WaterFieldSize")).run([context](kecs::iter& it) {
    RunWaterFieldSize(it, *context);
  });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::water::WaterModule",
                                               [](kecs::world& world) { world.import<WaterModule>(); });

}  // namespace
}  // namespace kemlin::water
