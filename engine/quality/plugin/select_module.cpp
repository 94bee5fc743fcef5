#include <memory>
#include <string>
#include <utility>

#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/plugin/api/import.h"
#include "engine/quality/api/select.h"
#include "engine/quality/api/tier.h"
#include "engine/quality/internal/auto_quality.h"
#include "engine/quality/internal/ladder.h"
#include "engine/quality/internal/tier_memory.h"
#include "engine/render/api/services.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::quality {

Select::Select(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Select>();
  RegisterQualityHandles(world);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(world.component<TierMemory>(kecs::root)));

  const render::DeviceService* service = world.get<render::DeviceService>();
  const render::GpuDevice* device = service != nullptr ? service->device : nullptr;
  auto learning = std::make_shared<Learning>();

  if (const ForcedTier* forced = world.get<ForcedTier>()) {
    world.set(ActiveTier{forced->tier});
  } else if (device != nullptr && !world.has<ActiveTier>()) {
    std::string path;
    if (const TierMemory* memory = world.get<TierMemory>()) {
      path = memory->path.empty() ? DefaultTierMemoryPath() : memory->path;
    }
    const StartTier start = ChooseStartTier(device->DeviceInfo(), *LadderData(), path, *learning);
    if (start.remembered) {
      KEMLIN_LOG_INFO("quality: {} (remembered for this GPU; its features and the GPU database say {})",
                      TierName(start.chosen), TierName(start.full));
    }
    world.set(ActiveTier{start.chosen});
  }
  // A forced or inherited tier leaves the learning's path empty: shedding runs, nothing
  // is learned.
  if (device != nullptr) InstallAutoQuality(world, std::move(learning));
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::quality::Select",
                                               [](kecs::world& world) { world.import<Select>(); });

}  // namespace
}  // namespace kemlin::quality
