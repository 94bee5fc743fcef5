#pragma once

// The tunables module: publishes the run's player file and, when there are saved or
// --set= values or --tunables was given, a set tool that applies them through the tune
// registry once every module exists and prints the tunable listing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tune/api/registry.h"
#include "game/app/tunables/internal/startup.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tunables {

// World singleton start-up sets before the modules are imported: what Prepare returned.
struct LaunchTunables {
  LaunchSwitches switches;
};

// Order key of the set tool among the run tools.
inline constexpr std::int32_t kSetToolOrder = 4;

class SetTool {
 public:
  SetTool(kecs::world world, LaunchSwitches switches) : world_(std::move(world)), switches_(std::move(switches)) {}
  // Applies the values and prints the listing when asked. False ends the run with `error`.
  bool Start(std::string& error);
  const LaunchSwitches& switches() const { return switches_; }

 private:
  kecs::world world_;
  LaunchSwitches switches_;
};

// How the host puts a tool into its run tool list (loop::AddTool with an adapter whose
// Start calls SetTool::Start). Set once by the host before the modules are imported.
using ToolInstaller = void (*)(kecs::world& world, std::shared_ptr<SetTool> tool, std::int32_t order);
void SetToolInstaller(ToolInstaller installer);

// Applies every entry through the registry as "command line" and flushes. A saved entry
// that is refused is logged and skipped; a refused command-line entry stops with
// "--set <error>" and leaves the rest unapplied and unflushed.
bool ApplySets(const kecs::world& world, const LaunchSwitches& switches, std::string& error);

// The --tunables lines: "path = value  (type[ [min, max]][, sim][, launch])[  doc]".
std::string TunableListing(const std::vector<tune::TunableInfo>& rows);

class Tunables {
 public:
  explicit Tunables(kecs::world& world);
};

}  // namespace kemlin::app::tunables
