#include <cstdint>
#include <memory>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/extracts.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/passes.h"
#include "engine/world_shape/api/world_shape.h"
#include "engine/world_shape/internal/module.h"
#include "engine/world_shape/internal/passes.h"
#include "engine/world_shape/internal/shape_state.h"
#include "engine/world_shape/internal/step.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::world_shape {
namespace {

using detail::ShapeFrame;
using detail::ShapePipelines;
using detail::ShapeState;

template <class Trait, class T>
kecs::entity RegisterWith(const kecs::world& world) {
  return ecs::SetSingleton(ecs::AddTrait<Trait>(ecs::Register<T>(world)));
}

struct StepContext {
  detail::ShapePasses passes;
  std::shared_ptr<detail::Shape> shape = std::make_shared<detail::Shape>();
  std::shared_ptr<detail::ShapeFeedback> feedback = std::make_shared<detail::ShapeFeedback>();
};

// The passes read the frame's copy from the render world; a separate render world takes
// it from the game world between frames.
void ExtractShapeFrame(kecs::world& game, kecs::world& render) {
  if (const ShapeFrame* frame = game.get<ShapeFrame>()) render.set(*frame);
}

kecs::entity CreatePass(const kecs::world& render, const char* name,
                        const render::pass::Declaration& declaration,
                        void (*record)(const ShapeFrame*, render::pass::Recorder&)) {
  // At the root, where the render graph's passes live, also inside a module's constructor.
  const kecs::entity_t scope = render.set_scope(0);
  kecs::entity pass = render.entity(name);
  render.set_scope(scope);
  render::pass::RecordCallback callback;
  if (record == nullptr) {
    callback = [](render::pass::Recorder&) {};
  } else {
    kecs::world_impl* impl = render.impl();
    callback = [impl, record](render::pass::Recorder& recorder) {
      record(kecs::world::view(impl).get<ShapeFrame>(), recorder);
    };
  }
  pass.set(declaration);
  pass.set(render::pass::Record{render::pass::AddRecordCallback(std::move(callback))});
  return pass;
}

void RunShapeHeights(kecs::iter& it) {
  while (it.next()) {
  }
  kecs::world game = it.world();
  auto* context = static_cast<StepContext*>(it.ctx());
  detail::RunShapeStep(game, *context->shape, context->passes, context->feedback);
}

}  // namespace

ShapeModule::ShapeModule(kecs::world& world) {
  world.import <ecs::Phases>();
  world.import <render::pass::Passes>();
  ecs::RegisterTraits(world);
  world.module<ShapeModule>();

  RegisterWith<ecs::trait::Local, ShapeSettings>(world);
  RegisterWith<ecs::trait::Local, ShapeInput>(world);
  RegisterWith<ecs::trait::Derived, HeightField>(world);
  RegisterWith<ecs::trait::Derived, render::ShaderService>(world);
  RegisterWith<ecs::trait::Local, ShapeFrame>(world);
  render::RegisterFrameView(world);

  world.observer<const render::FrameView>("ShapeInputFromView")
      .event(kecs::OnSet)
      .each([](kecs::entity e, const render::FrameView& view) {
        ShapeInput input;
        for (int i = 0; i < 3; ++i) input.position[i] = view.position[i];
        for (int i = 0; i < 4; ++i) input.rotation[i] = view.rotation[i];
        input.fov_y = view.vertical_fov;
        input.near_m = view.near_plane;
        input.width = view.render_extent[0];
        input.height = view.render_extent[1];
        input.dt = view.frame_seconds;
        e.world().set(input);
      });

  if (!world.has<ShapeSettings>()) world.set(detail::ReadTierRow(quality::kMedium));
  quality::FollowTier(world, "Shape", [world](quality::Tier tier) mutable {
    world.set(detail::ReadTierRow(tier));
  });
  world.set(HeightField{});

  kecs::world* separate = render::SeparateRenderWorld(world);
  if (separate != nullptr && separate->impl() == world.impl()) separate = nullptr;
  const kecs::world render =
      separate != nullptr ? kecs::world::view(separate->impl()) : kecs::world::view(world.impl());
  if (separate != nullptr) {
    ecs::RegisterTraits(render);
    RegisterWith<ecs::trait::Local, ShapeFrame>(render);
    if (!world.has<render::Extracts>()) RegisterWith<ecs::trait::Local, render::Extracts>(world);
    render::AddExtract(world, &ExtractShapeFrame, render.id<ShapeFrame>());
  }
  RegisterWith<ecs::trait::Local, ShapeState>(render);
  RegisterWith<ecs::trait::Local, ShapePipelines>(render);
  render.set(ShapeState{});
  render.set(ShapeFrame{});
  detail::EnsurePipelines(world, render);

  auto* context = new StepContext;
  context->passes.maps =
      CreatePass(render, detail::kMapsPass, detail::DeclareMaps(1), nullptr).id();
  context->passes.publish =
      CreatePass(render, detail::kPublishPass, detail::DeclarePublish(1), &detail::RecordPublish)
          .id();
  context->passes.clear = CreatePass(render, detail::kClearPass, detail::DeclareSplatClear(1),
                                     &detail::RecordSplatClear)
                              .id();
  context->passes.splat =
      CreatePass(render, detail::kSplatPass, detail::DeclareDepthSplat(), &detail::RecordDepthSplat)
          .id();
  context->passes.resolve =
      CreatePass(render, detail::kResolvePass, detail::DeclareResolve(), &detail::RecordResolve)
          .id();

  const kecs::entity step = ecs::SystemKind<ecs::phase::Cull>(world.system("ShapeHeights"))
                                .ctx(context, [](void* p) { delete static_cast<StepContext*>(p); })
                                .run(RunShapeHeights);
  ecs::SystemReads<ShapeSettings>(step);
  ecs::SystemReads<ShapeInput>(step);
  ecs::SystemReads<render::ShaderService>(step);
  ecs::SystemWrites<HeightField>(step);
  ecs::SystemWrites<ShapeFrame>(step);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::world_shape::ShapeModule",
                                               [](kecs::world& world) {
                                                 world.import <ShapeModule>();
                                               });

}  // namespace
}  // namespace kemlin::world_shape
