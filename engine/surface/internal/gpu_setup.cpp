#include <cstdint>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/matter/api/matter_table.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/extracts.h"
#include "engine/render/api/frame_view.h"
#include "engine/render/api/services.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/passes.h"
#include "engine/surface/api/surface_gpu.h"
#include "engine/surface/internal/data.h"
#include "engine/surface/internal/gpu_plan.h"
#include "engine/surface/internal/gpu_setup.h"
#include "engine/surface/internal/map.h"
#include "engine/surface/internal/upload_pass.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::surface {
namespace {

template <class Trait, class T>
kecs::entity RegisterWith(const kecs::world& world) {
  return ecs::AddTrait<Trait>(ecs::Register<T>(world));
}

SurfaceGpuSettings SettingsForTier(quality::Tier tier) {
  const SurfaceTierRow row = ReadSurfaceTierRow(tier);
  return {row.resolution, row.max_uploads};
}

kecs::entity CreateUploadPass(const kecs::world& render) {
  // At the root (scope 0), where the render graph's passes live, also inside a module's constructor.
  const kecs::entity_t scope = render.set_scope(0);
  kecs::entity pass = render.entity(kUploadPass);
  render.set_scope(scope);
  kecs::world_impl* impl = render.impl();
  const render::SlotHandle handle = render::pass::AddRecordCallback(
      [impl](render::pass::Recorder& recorder) { RecordSurfaceUpload(kecs::world::view(impl), recorder); });
  pass.set(DeclareSurfaceUpload(0, 0));
  pass.set(render::pass::Record{handle});
  return pass;
}

void RunSurfaceUploadPlan(kecs::iter& it) {
  while (it.next()) {
  }
  PlanSurfaceFrame(it.world(), static_cast<kecs::entity_t>(reinterpret_cast<std::uintptr_t>(it.ctx())));
}

}  // namespace

void ExtractSurfaceClipmap(kecs::world& game, kecs::world& render) {
  if (const SurfaceClipmap* clipmap = game.get<SurfaceClipmap>()) {
    render.set(*clipmap);
  } else if (render.has<SurfaceClipmap>()) {
    render.remove<SurfaceClipmap>();
  }
}

void ImportSurfaceGpu(kecs::world& world) {
  world.import<ecs::Phases>();
  ecs::SetSingleton(RegisterWith<ecs::trait::Local, SurfaceGpuSettings>(world));
  ecs::SetSingleton(RegisterWith<ecs::trait::Local, SurfaceCamera>(world));
  ecs::SetSingleton(RegisterWith<ecs::trait::Derived, SurfaceClipmap>(world));
  ecs::SetSingleton(RegisterWith<ecs::trait::Local, SurfaceGpu>(world));
  ecs::SetSingleton(RegisterWith<ecs::trait::Derived, render::ShaderService>(world));
  ecs::SetSingleton(RegisterWith<ecs::trait::Derived, matter::MatterTable>(world));

  // Copies the view's ground position; the plan step places and snaps the window.
  render::RegisterFrameView(world);
  world.observer<const render::FrameView>("SurfaceCameraFromView")
      .event(kecs::OnSet)
      .each([](kecs::entity e, const render::FrameView& view) {
        e.world().set(SurfaceCamera{view.position[0], view.position[2]});
      });

  if (!world.has<SurfaceGpuSettings>()) world.set(SettingsForTier(quality::kMedium));
  if (!world.has<SurfaceCamera>()) world.set(SurfaceCamera{});
  world.set(SurfaceClipmap{});
  quality::FollowTier(world, "Surface",
                      [world](quality::Tier tier) mutable { world.set(SettingsForTier(tier)); });

  // The pass framework owns the record slot (freed when Record changes or goes) and derives
  // the graph pass from the declaration.
  world.import<render::pass::Passes>();

  kecs::world* separate = render::SeparateRenderWorld(world);
  if (separate != nullptr && separate->impl() == world.impl()) separate = nullptr;
  kecs::world& render = separate != nullptr ? *separate : world;
  if (separate != nullptr) {
    ecs::SetSingleton(RegisterWith<ecs::trait::Derived, SurfaceClipmap>(render));
    if (!world.has<render::Extracts>()) {
      ecs::SetSingleton(RegisterWith<ecs::trait::Local, render::Extracts>(world));
    }
    render::AddExtract(world, &ExtractSurfaceClipmap, render.id<SurfaceClipmap>());
    ExtractSurfaceClipmap(world, render);
  }

  ecs::SetSingleton(RegisterWith<ecs::trait::Local, SurfaceGpu>(render));
  render.set(SurfaceGpu{});
  const kecs::entity pass = CreateUploadPass(render);

  const kecs::entity plan = ecs::SystemKind<ecs::phase::Cull>(world.system("SurfaceUploadPlan"))
                                .ctx(reinterpret_cast<void*>(static_cast<std::uintptr_t>(pass.id())))
                                .run(RunSurfaceUploadPlan);
  ecs::SystemReads<SurfaceGpuSettings>(plan);
  ecs::SystemReads<SurfaceCamera>(plan);
  ecs::SystemReads<detail::MapHandle>(plan);
  ecs::SystemReads<render::ShaderService>(plan);
  ecs::SystemReads<SurfaceRates>(plan);
  ecs::SystemReads<matter::MatterTable>(plan);
  ecs::SystemWrites<SurfaceClipmap>(plan);
  ecs::SystemWrites<SurfaceGpu>(plan);
}

}  // namespace kemlin::surface
