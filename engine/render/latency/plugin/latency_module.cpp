#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/platform/api/keep_alive.h"
#include "engine/plugin/api/import.h"
#include "engine/render/api/services.h"
#include "engine/render/latency/api/low_latency.h"
#include "engine/render/latency/internal/chain.h"
#include "engine/tune/api/launch_settings.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::latency {
namespace {

settings::Setting g_latency_setting(
    "render.latency", "",
    "Cuts input latency with the GPU's SDK or pacing (0: measure only, the GPU lane's baseline).",
    settings::Kind::Flag, {}, 1);

// The chain, detached from the renderer before it is destroyed from the outside in.
struct Owned {
  FrameDriver* driver = nullptr;
  std::unique_ptr<LowLatency> chain;
  ~Owned() {
    try {
      if (driver != nullptr) driver->SetLatencyReducer(nullptr);
    } catch (...) {
      std::terminate();
    }
    chain.reset();
  }
};

}  // namespace

LatencyModule::LatencyModule(kecs::world& world) {
  world.module<LatencyModule>();
  ecs::RegisterTraits(world);
  ecs::AddTrait<ecs::trait::Derived>(world.component<LatencyService>(kecs::root));

  const FrameService* service = world.get<FrameService>();
  if (service == nullptr || service->frames == nullptr) return;
  FrameDriver& driver = *service->frames;
  NativeHandles handles;
  driver.NativeInfo(handles);
  LatencyChain built = BuildLatencyChain(handles, g_latency_setting.value != 0);
  if (!built.failures.empty()) KEMLIN_LOG_INFO("latency: {}", built.failures);
  if (built.chain == nullptr) {
    KEMLIN_LOG_INFO("latency: nothing to do for GPU vendor {:#06x}", handles.vendor_id);
    return;
  }
  KEMLIN_LOG_INFO("latency: {}{}", LatencyModeName(static_cast<std::uint8_t>(built.chain->Mode())),
                  built.measured ? ", measured" : "");
  auto owned = std::make_shared<Owned>();
  owned->driver = &driver;
  owned->chain = std::move(built.chain);
  driver.SetLatencyReducer(owned->chain.get());
  world.set(LatencyService{owned->chain.get()});
  platform::KeepWithWorld(world, std::move(owned));
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::render::latency::LatencyModule",
                                               [](kecs::world& world) { world.import<LatencyModule>(); });

}  // namespace
}  // namespace kemlin::render::latency
