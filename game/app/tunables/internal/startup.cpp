#include "game/app/tunables/api/startup.h"

#include <string_view>

#include "engine/log/api/log.h"
#include "engine/tune/api/launch_settings.h"
#include "game/app/api/options.h"
#include "game/app/tunables/internal/player_file.h"

namespace kemlin::app::tunables {

RunFlags RunFlagsOf(const Options& options) {
  RunFlags flags;
  flags.headless = options.headless;
  flags.replay = !options.replay.empty();
  flags.measured = options.ticks != 0 || !options.capture.empty() || !options.bench.empty() ||
                   !options.frames_dir.empty();
  return flags;
}

std::string ApplyLaunchSettings(std::vector<std::string>& entries) {
  std::string refusal;
  std::vector<std::string> kept;
  for (std::string& entry : entries) {
    const std::size_t equals = entry.find('=');
    settings::Setting* setting =
        equals == std::string::npos ? nullptr : settings::Find(std::string_view(entry).substr(0, equals));
    if (setting == nullptr) {
      kept.push_back(std::move(entry));
      continue;
    }
    const std::string reason = settings::ParseSettingValue(*setting, std::string_view(entry).substr(equals + 1));
    if (reason.empty()) setting->source = settings::Source::Launch;
    else if (refusal.empty()) refusal = "--set " + setting->key + ": " + reason;
  }
  entries = std::move(kept);
  return refusal;
}

kecs::result<LaunchSwitches> Prepare(const RunFlags& flags, const std::vector<std::string>& command_line,
                                     bool list) {
  LaunchSwitches switches;
  switches.player_file = PlayerFilePath(flags.headless, flags.replay, flags.measured);
  const std::string local = LocalTunablesPath();
  std::vector<std::string> saved;
  if (!flags.replay) saved = LoadSaved(local);
  // In a checkout the player file is the local file itself: read it once.
  if (local != switches.player_file) {
    for (std::string& entry : LoadSaved(switches.player_file)) saved.push_back(std::move(entry));
  }
  if (!ApplyLaunchSettings(saved).empty()) KEMLIN_LOG_WARNING("tune: a saved launch switch was refused; skipped");
  std::vector<std::string> given = command_line;
  if (std::string refusal = ApplyLaunchSettings(given); !refusal.empty()) {
    return kecs::result<LaunchSwitches>::failure(std::move(refusal));
  }
  switches.saved = saved.size();
  switches.switches = std::move(saved);
  for (std::string& entry : given) switches.switches.push_back(std::move(entry));
  switches.tunables = list;
  return switches;
}

}  // namespace kemlin::app::tunables
