#include <memory>
#include <optional>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/platform/api/keep_alive.h"
#include "engine/plugin/api/import.h"
#include "engine/render/api/services.h"
#include "engine/render/memory_budget/api/memory_budget.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::memory_budget {
namespace {

constexpr std::uint64_t kPeriodMs = 250;

struct Publish {
  std::shared_ptr<MemoryBudgetMonitor> monitor;
  kecs::world* target = nullptr;  // the render world, else null for the game world
};

}  // namespace

MemoryBudgetModule::MemoryBudgetModule(kecs::world& world) {
  world.module<MemoryBudgetModule>();
  world.import<ecs::Phases>();
  const DeviceService* service = world.get<DeviceService>();
  if (service == nullptr || service->device == nullptr) return;
  GpuDevice* device = service->device;
  const RenderWorldRef* ref = world.get<RenderWorldRef>();
  kecs::world* render_world = ref != nullptr ? ref->world : nullptr;
  const kecs::world& target = render_world != nullptr ? *render_world : world;
  ecs::RegisterTraits(target);
  ecs::AddTrait<ecs::trait::Local>(target.component<GpuMemoryBudget>(kecs::root));
  target.set(GpuMemoryBudget{});

  std::shared_ptr<MemoryBudgetMonitor> monitor = StartMemoryBudgetMonitor(
      [device]() -> std::optional<MemoryBudgetSample> {
        VideoMemoryFigures figures;
        if (!device->VideoMemory(figures)) return std::nullopt;
        return MemoryBudgetSample{figures.usage, figures.budget};
      },
      kPeriodMs, true);
  platform::KeepWithWorld(world, monitor);

  auto publish = std::make_shared<Publish>(Publish{monitor, render_world});
  ecs::SystemKind<ecs::phase::FrameBegin>(world.system("GpuMemoryBudgetPublish")).run([publish](kecs::iter& it) {
    while (it.next()) {
    }
    const kecs::world game = it.world();
    const kecs::world& target = publish->target != nullptr ? *publish->target : game;
    GpuMemoryBudget* published = target.get_mut<GpuMemoryBudget>();
    if (published == nullptr) return;
    const GpuMemoryBudget latest = publish->monitor->Latest();
    // In place, without a change notice: a frame with no new reading writes nothing.
    if (latest.readings != published->readings) *published = latest;
  });
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::render::memory_budget::MemoryBudgetModule",
                                               [](kecs::world& world) { world.import<MemoryBudgetModule>(); });

}  // namespace
}  // namespace kemlin::render::memory_budget
