#include "engine/ecs/api/singleton.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/plugins/api/manifest.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::plugin {
namespace {

constexpr std::int64_t kHost = -1;

struct Provider {
  const std::string* path;
  std::int64_t plugin;  // kHost or a manifest index
};

void AddWiringLine(std::string& report, const std::string& line) {
  report += report.empty() ? "plugin wiring:\n  " : "\n  ";
  report += line;
}

bool IsComponentAt(const kecs::world& world, const std::string& path) {
  return ecs::FindComponent(world, "::" + path) != 0;
}

}  // namespace

std::string CheckWiring(const kecs::world& world, const WiringInput& input, const std::vector<PluginStart>& plugins) {
  std::vector<Provider> providers;
  for (const std::string& path : input.host_provides) providers.push_back({&path, kHost});
  for (std::size_t i = 0; i < input.plugins.size(); ++i) {
    for (const std::string& path : input.plugins[i].provides) providers.push_back({&path, static_cast<std::int64_t>(i)});
  }
  auto imported = [&](std::int64_t plugin) {
    return plugin == kHost || (static_cast<std::size_t>(plugin) < plugins.size() && plugins[plugin].imported);
  };

  std::string report;
  for (const Provider& provider : providers) {
    if (!imported(provider.plugin)) continue;
    if (IsComponentAt(world, *provider.path)) continue;
    const std::string who = provider.plugin == kHost ? "the host" : input.plugins[provider.plugin].label;
    AddWiringLine(report, who + " provides " + *provider.path + ", but no component has that path after import");
  }
  for (std::size_t i = 0; i < input.plugins.size(); ++i) {
    if (!imported(static_cast<std::int64_t>(i))) continue;
    const WiringPlugin& plugin = input.plugins[i];
    for (const std::string& path : plugin.requires_) {
      const Provider* first = nullptr;
      for (const Provider& provider : providers) {
        if (*provider.path == path) {
          first = &provider;
          break;
        }
      }
      if (first == nullptr) {
        AddWiringLine(report, plugin.label + " requires " + path + ", which nothing provides");
      } else if (!imported(first->plugin)) {
        AddWiringLine(report, plugin.label + " requires " + path + ", but its provider " +
                                  input.plugins[first->plugin].label + " is not imported (" +
                                  std::string(plugins[first->plugin].reason) + ")");
      }
    }
  }
  return report;
}

}  // namespace kemlin::plugin
