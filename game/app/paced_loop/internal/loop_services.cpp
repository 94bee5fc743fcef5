#include "game/app/paced_loop/internal/loop_services.h"

#include "engine/ecs/api/singleton.h"
#include "engine/platform/api/window.h"
#include "game/app/api/loop.h"
#include "game/app/paced_loop/api/paced_loop.h"

namespace kemlin::app {
namespace {

class MonotonicClock final : public LoopClock {
 public:
  std::int64_t Now() override { return MonotonicNs(); }
  void SleepUntil(std::int64_t deadline) override { app::SleepUntil(deadline); }
};

}  // namespace

LoopServices FindLoopServices(const kecs::world& world) {
  LoopServices services;
  // By path and size: a placeholder module stands in for a missing one with one byte.
  if (const auto* service =
          ecs::FindSingleton<platform::Service>(world, "::kemlin::platform::Service")) {
    services.window = service->window;
  }
  if (const auto* plan = ecs::FindSingleton<RunPlan>(world, "::kemlin::app::RunPlan")) {
    services.interactive = plan->interactive;
  }
  // The renderer's frame driver, the latency reducer and the audio engine have no module
  // in this build yet: their members stay null, which is the loop's path without them.
  return services;
}

LoopClock& SystemClock() {
  static MonotonicClock clock;
  return clock;
}

}  // namespace kemlin::app
