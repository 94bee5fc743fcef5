#pragma once

// Start-up gathering of tunable values: saved files and --set= values. Launch settings
// among them are applied at once, before any module starts; the rest wait for the set
// tool, which applies them once the world is built.

#include <cstdint>
#include <string>
#include <vector>

#include "game/app/api/launch.h"
#include "libs/kecs/api/result.h"

namespace kemlin::app::tunables {

struct RunFlags {
  bool headless = false;
  bool replay = false;    // --replay= given
  bool measured = false;  // --ticks= other than 0, --capture=, --bench= or --frames=
};

RunFlags RunFlagsOf(const Options& options);

// The entries ("path=value" as written) are the saved ones first, those of the local file
// before those of the player file, then the command line's in order. Fails with
// "--set <key>: <reason>" when a command-line value names a launch setting that refuses it
// (the first such value only).
kecs::result<LaunchSwitches> Prepare(const RunFlags& flags, const std::vector<std::string>& command_line,
                                     bool list);

// Removes every entry that names a launch setting, applying its value; returns the first
// refusal ("--set <key>: <reason>"), empty when none.
std::string ApplyLaunchSettings(std::vector<std::string>& entries);

}  // namespace kemlin::app::tunables
