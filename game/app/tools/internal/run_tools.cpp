#include "game/app/tools/internal/run_tools.h"

#include <memory>

#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "game/app/tools/internal/bench_tool.h"
#include "game/app/tools/internal/replay_tool.h"
#include "game/app/tools/internal/snapshot_tool.h"

namespace kemlin::app::tools {

RunTools::RunTools(kecs::world& world) {
  world.module<RunTools>();
  // Installed in a fixed order; the host sorts by key, keeping this order between equal
  // keys. The archetype watch, capture, flicker, frames and look-goal tools join
  // here as they are built.
  const Launch* launch = world.get<Launch>();
  if (launch == nullptr) return;
  loop::AddTool(world, std::make_shared<SnapshotTool>(world.get_world(), *launch), kSnapshotToolOrder);
  if (launch->replay != nullptr || !launch->record.empty()) {
    loop::AddTool(world, std::make_shared<ReplayTool>(world.get_world(), *launch), kReplayToolOrder);
  }
  if (!launch->bench.empty()) {
    loop::AddTool(world, std::make_shared<BenchTool>(world.get_world(), *launch), kBenchToolOrder);
  }
}

}  // namespace kemlin::app::tools
