#include "game/app/tunables/internal/module.h"

#include <cstdio>
#include <string_view>

#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/tune/api/player_file.h"

namespace kemlin::app::tunables {
namespace {

tune::Registry* RegistryOf(const kecs::world& world) {
  const tune::Service* service = world.get<tune::Service>();
  return service != nullptr ? service->registry : nullptr;
}

}  // namespace

bool ApplySets(const kecs::world& world, const LaunchSwitches& switches, std::string& error) {
  if (switches.switches.empty()) return true;
  tune::Registry* registry = RegistryOf(world);
  if (registry == nullptr) {
    error = "--set: this product has no tune plugin";
    return false;
  }
  for (std::size_t i = 0; i < switches.switches.size(); ++i) {
    const std::string& entry = switches.switches[i];
    const std::size_t equals = entry.find('=');
    std::string failure;
    if (equals == std::string::npos) {
      failure = entry + ": expected path=value";
    } else {
      const std::string_view text(entry);
      failure = registry->Set(text.substr(0, equals), text.substr(equals + 1), tune::ValueSource::CommandLine);
    }
    if (failure.empty()) continue;
    if (i < switches.saved) {
      KEMLIN_LOG_WARNING("tune: saved {}; skipped", failure);
      continue;
    }
    error = "--set " + failure;
    return false;
  }
  registry->Flush();
  return true;
}

std::string TunableListing(const std::vector<tune::TunableInfo>& rows) {
  std::string out;
  for (const tune::TunableInfo& row : rows) {
    out += row.path + " = " + row.value + "  (" + row.type;
    if (row.min < row.max) {
      char range[80];
      std::snprintf(range, sizeof(range), " [%g, %g]", row.min, row.max);
      out += range;
    }
    if (row.sim) out += ", sim";
    if (row.launch) out += ", launch";
    out += ")";
    if (!row.doc.empty()) out += "  " + row.doc;
    out += "\n";
  }
  return out;
}

bool SetTool::Start(std::string& error) {
  if (!ApplySets(world_, switches_, error)) return false;
  if (switches_.tunables) {
    if (tune::Registry* registry = RegistryOf(world_)) {
      const std::string listing = TunableListing(registry->ListTunables());
      std::fwrite(listing.data(), 1, listing.size(), stdout);
      std::fflush(stdout);
    }
  }
  return true;
}

Tunables::Tunables(kecs::world& world) {
  world.module<Tunables>();
  const Launch* launch = world.get<Launch>();
  kecs::entity player_file = ecs::Register<tune::PlayerFile>(world);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(player_file));
  world.set(tune::PlayerFile{launch != nullptr ? launch->switches.player_file : std::string()});
  if (launch == nullptr || (launch->switches.switches.empty() && !launch->switches.tunables)) return;
  loop::AddTool(world, std::make_shared<SetTool>(world.get_world(), launch->switches), kSetToolOrder);
}

}  // namespace kemlin::app::tunables
