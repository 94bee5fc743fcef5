#pragma once

// The tunables module: publishes the run's player file and, when there are saved or
// --set= values or --tunables was given, a set tool that applies them through the tune
// registry once every module exists and prints the tunable listing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tune/api/registry.h"
#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app::tunables {

// Order key of the set tool among the run tools.
inline constexpr std::int32_t kSetToolOrder = 4;

// Run tool: at the start of the run, once every module exists, applies the launch values
// and prints the listing when asked. A failed Start ends the run with its error.
class SetTool final : public loop::Tool {
 public:
  SetTool(kecs::world world, LaunchSwitches switches) : world_(std::move(world)), switches_(std::move(switches)) {}
  bool Start(std::string& error) override;
  const LaunchSwitches& switches() const { return switches_; }

 private:
  kecs::world world_;
  LaunchSwitches switches_;
};

// Applies every entry through the registry as "command line" and flushes. A saved entry
// that is refused is logged and skipped; a refused command-line entry stops with
// "--set <error>" and leaves the rest unapplied and unflushed.
bool ApplySets(const kecs::world& world, const LaunchSwitches& switches, std::string& error);

// The --tunables lines: "path = value  (type[ [min, max]][, sim][, launch])[  doc]".
std::string TunableListing(const std::vector<tune::TunableInfo>& rows);

// Publishes the player file of the Launch singleton's switches and installs a SetTool
// when they hold values or ask for the listing.
class Tunables {
 public:
  explicit Tunables(kecs::world& world);
};

}  // namespace kemlin::app::tunables
