#include <memory>
#include <string>
#include <utility>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/jobs/api/lane.h"
#include "engine/log/api/log.h"
#include "engine/platform/api/keep_alive.h"
#include "engine/platform/api/window.h"
#include "engine/plugin/api/import.h"
#include "engine/plugin/api/start.h"
#include "engine/render/api/services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

// The renderer and the render world, kept as long as the game world.
struct Owned {
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<kecs::world> render_world;
  ~Owned() { ReleaseOwnedRenderer(); }

  // The GPU finishes first, then the world whose passes may still name its objects goes,
  // then the renderer.
  void ReleaseOwnedRenderer() {
    if (renderer != nullptr) renderer->WaitIdle();
    render_world.reset();
    renderer.reset();
  }
};

template <class T, class Trait>
kecs::entity Register(kecs::world& world) {
  kecs::entity component = world.component<T>(kecs::root);
  ecs::AddTrait<Trait>(component);
  return component;
}

}  // namespace

RenderModule::RenderModule(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<RenderModule>();
  ecs::RegisterTraits(world);
  Register<Settings, ecs::trait::Derived>(world);
  Register<Service, ecs::trait::Derived>(world);
  Register<DeviceService, ecs::trait::Derived>(world);
  Register<ShaderService, ecs::trait::Derived>(world);
  Register<SceneService, ecs::trait::Derived>(world);
  Register<StreamingService, ecs::trait::Derived>(world);
  Register<FrameService, ecs::trait::Derived>(world);
  Register<DiagnosticsService, ecs::trait::Derived>(world);
  Register<RenderWorldRef, ecs::trait::Local>(world);
  ecs::SetSingleton(Register<Extracts, ecs::trait::Local>(world));
  Register<Backends, ecs::trait::Derived>(world);
  ecs::SetSingleton(Register<plugin::StartError, ecs::trait::Derived>(world));

  const Settings* chosen = world.get<Settings>();
  if (chosen == nullptr) return;  // a run without rendering
  const Backends* backends = world.get<Backends>();
  if (backends == nullptr || backends->create == nullptr) {
    plugin::SetStartError(world, "no GPU backends in this binary (a headless product): it cannot render");
    return;
  }
  Settings settings = *chosen;
  if (settings.windowed) {
    const platform::Service* platform = world.get<platform::Service>();
    if (platform == nullptr || platform->window == nullptr) {
      plugin::SetStartError(world, "windowed, but there is no window (platform::Service)");
      return;
    }
    const platform::NativeWindow native = platform->window->Native();
    settings.native_window = {static_cast<std::uint64_t>(native.kind), native.display, native.window};
    const platform::Window::Size size = platform->window->PixelSize();
    settings.width = static_cast<std::uint32_t>(size.width > 0 ? size.width : 0);
    settings.height = static_cast<std::uint32_t>(size.height > 0 ? size.height : 0);
  }

  auto owned = std::make_shared<Owned>();
  std::string error;
  owned->renderer = backends->create(settings, error);
  if (owned->renderer == nullptr) {
    plugin::SetStartError(world, error.empty() ? "the renderer could not start" : std::move(error));
    return;
  }
  owned->render_world = std::make_unique<kecs::world>();
  platform::KeepWithWorld(world, owned);

  Renderer& renderer = *owned->renderer;
  kecs::world& render_world = *owned->render_world;
  PublishRenderServices(world, &renderer);
  renderer.SetRenderWorld(&render_world);
  world.set(RenderWorldRef{&render_world});

  // Render passes run on the game's frame pool.
  ecs::RegisterTraits(render_world);
  Register<jobs::Jobs, ecs::trait::Derived>(render_world);
  const jobs::Jobs* pool = world.get<jobs::Jobs>();
  render_world.set(pool != nullptr ? *pool : jobs::Jobs{});

  renderer.SetPipelined(settings.pipelined);
  KEMLIN_LOG_INFO("frames: {}", renderer.IsPipelined() ? "pipelined (render thread)" : "serial");
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::render::RenderModule",
                                               [](kecs::world& world) { world.import<RenderModule>(); });

}  // namespace
}  // namespace kemlin::render
