#include <cstring>
#include <memory>

#include "engine/devui/api/overlay_section.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/singleton.h"
#include "engine/ecs/api/traits.h"
#include "engine/frame_pool/api/frame_pool.h"
#include "engine/frame_pool/internal/planning.h"
#include "engine/plugin/api/import.h"
#include "engine/quality/api/auto_quality.h"
#include "engine/render/api/screen_census.h"
#include "engine/render/api/services.h"
#include "engine/render/passes/temporal/api/temporal.h"
#include "engine/tune/api/describe.h"
#include "engine/tune/api/tunable.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::frame_pool {
namespace {

template <class T>
kecs::entity RegisterLocal(const kecs::world& world) {
  return ecs::AddTrait<ecs::trait::Local>(world.component<T>(kecs::root));
}

void Run(kecs::iter& it, const DialQuery& query) {
  while (it.next()) {
  }
  const kecs::world world = it.world();
  Plan(world, query);
  MirrorDials* mirror = world.get_mut<MirrorDials>();
  if (mirror == nullptr) return;
  const std::uint32_t run = mirror->runs++;
  if (run % kOverlayEvery != 0) return;
  const PoolPlan* plan = world.get<PoolPlan>();
  FramePoolOverlay* overlay = world.get_mut<FramePoolOverlay>();
  if (plan != nullptr && overlay != nullptr) WriteOverlay(*plan, query, *overlay);
}

}  // namespace

FramePool::FramePool(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<FramePool>();
  ecs::RegisterTraits(world);
  RegisterLocal<Dial>(world);
  RegisterLocal<DialPlan>(world);
  RegisterLocal<PoolPlan>(world);
  RegisterLocal<MirrorDials>(world);
  kecs::entity settings = ecs::ReflectMembers<PoolSettings>(RegisterLocal<PoolSettings>(world));
  if (!world.has<PoolSettings>()) world.set(PoolSettings{});
  tune::RegisterTypes(world);
  settings.add<tune::Tunable>();
  tune::DescribeTunable(settings, "enabled", {}, "Runs the frame pool's allocator (shadow mode: it only reports).");
  tune::DescribeTunable(settings, "frame_ms", {4.0, 50.0, 0.1}, "Frame time the pool fills (16.67: 60 fps).");
  tune::DescribeTunable(settings, "fill", {0.5, 1.0, 0.01}, "Share of the frame the pool hands out.");
  world.set(PoolPlan{});

  RegisterLocal<render::temporal::DynamicResolution>(world);
  RegisterLocal<quality::AutoQuality>(world);
  kecs::entity overlay = ecs::SetSingleton(RegisterLocal<FramePoolOverlay>(world));
  overlay.add(world.component<devui::OverlaySectionType>(kecs::root).id());

  const render::RenderWorldRef* ref = world.get<render::RenderWorldRef>();
  if (ref != nullptr && ref->world != nullptr) {
    ecs::RegisterTraits(*ref->world);
    RegisterLocal<render::ScreenCensus>(*ref->world);
  } else {
    RegisterLocal<render::ScreenCensus>(world);
  }

  MirrorDials mirror;
  std::uint64_t* ids[] = {&mirror.resolution, &mirror.bloom, &mirror.reflections, &mirror.clouds, &mirror.shadows};
  const char* names[] = {"resolution", "bloom", "reflections", "clouds", "shadows"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    kecs::entity dial = world.entity(names[i]);
    dial.set(Dial{});
    dial.set(DialPlan{});
    *ids[i] = dial.id();
  }
  world.set(mirror);
  FramePoolOverlay section;
  std::strncpy(section.title, "Frame pool", sizeof(section.title) - 1);
  world.set(section);

  auto query = std::make_shared<DialQuery>(world.query_cached<const Dial, DialPlan>());
  kecs::entity system = ecs::SystemKind<ecs::phase::FrameBegin>(world.system("FramePoolPlan")).run([query](kecs::iter& it) {
    Run(it, *query);
  });
  (void)system;
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::frame_pool::FramePool",
                                               [](kecs::world& world) { world.import<FramePool>(); });

}  // namespace
}  // namespace kemlin::frame_pool
