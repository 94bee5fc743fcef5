#include "game/app/tools/internal/run_tools.h"

#include <memory>
#include <string>
#include <utility>

#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "game/app/tools/internal/archetype_watch.h"
#include "game/app/tools/internal/bench_tool.h"
#include "game/app/tools/internal/capture_tool.h"
#include "game/app/tools/internal/flicker_tool.h"
#include "game/app/tools/internal/frames_tool.h"
#include "game/app/tools/internal/look_goal_start.h"
#include "game/app/tools/internal/replay_tool.h"
#include "game/app/tools/internal/snapshot_tool.h"

namespace kemlin::app::tools {

RunTools::RunTools(kecs::world& world) {
  world.module<RunTools>();
  // Installed in a fixed order; the host sorts by key, keeping this order between equal
  // keys.
  const Launch* launch = world.get<Launch>();
  loop::AddTool(world,
                std::make_shared<ArchetypeWatch>(world.get_world(), launch != nullptr ? launch->archetypes : ""),
                kArchetypeWatchOrder);
  if (launch == nullptr) return;
  if (!launch->capture.empty()) {
    loop::AddTool(world, std::make_shared<Capture>(world.get_world(), launch->capture), kCaptureToolOrder);
  }
  loop::AddTool(world, std::make_shared<SnapshotTool>(world.get_world(), *launch), kSnapshotToolOrder);
  if (launch->replay != nullptr || !launch->record.empty()) {
    loop::AddTool(world, std::make_shared<ReplayTool>(world.get_world(), *launch), kReplayToolOrder);
  }
  if (launch->flicker_count != 0) {
    loop::AddTool(world, std::make_shared<Flicker>(world.get_world(), *launch), kFlickerToolOrder);
  }
  if (!launch->frames_dir.empty()) {
    loop::AddTool(world, std::make_shared<Frames>(world.get_world(), *launch), kFramesToolOrder);
  }
  if (!launch->bench.empty()) {
    loop::AddTool(world, std::make_shared<BenchTool>(world.get_world(), *launch), kBenchToolOrder);
  }
  for (std::string& spec : LookGoalSpecs(launch->args)) {
    loop::AddTool(world, std::make_shared<LookGoalStart>(world.get_world(), std::move(spec)), kLookGoalStartOrder);
  }
}

}  // namespace kemlin::app::tools
