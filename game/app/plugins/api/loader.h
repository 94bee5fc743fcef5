#pragma once

// The plugin loader: imports a product's plugins into a world in manifest (or mirror)
// order with feature switches and quality tiers, runs the boot tasks they queue, and
// checks the wiring. Failures are texts, empty on success; nothing here throws or logs.

#include "engine/plugin/api/start.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kecs {
class world;
}

namespace kemlin::plugin {

struct Product;

// Feature switches: a name is in at most one of the lists.
struct FeatureSwitches {
  std::vector<std::string> on;
  std::vector<std::string> off;
};

// Adds the switches of a comma-separated text: "-name" off, "+name" or "name" on, the last
// mention of a name wins. Nothing is trimmed.
void ParseFeatureSwitches(std::string_view text, FeatureSwitches& switches);

inline constexpr std::string_view kFlagOff = "flag off";
inline constexpr std::string_view kBelowTier = "below tier";

// One record per manifest plugin, at its manifest index.
struct PluginStart {
  std::string label;
  std::string feature;      // set when the plugin's flag was judged
  bool imported = false;
  std::string_view reason;  // kFlagOff or kBelowTier when judged and left out
  double import_ms = 0.0;
  std::uint32_t boot_tasks = 0;
  double boot_task_ms = 0.0;
  std::int64_t heap_allocations = -1;  // -1: heap allocations were not counted
  std::int64_t flecs_allocations = 0;
};

struct PluginLoad {
  std::vector<PluginStart> plugins;
  // Components that became singletons during the load, in order of first appearance.
  std::vector<std::uint64_t> singletons;
  std::string error;
};

// World singleton: feature switches of a replayed launch; replaces the command line's.
struct LaunchFeatures {
  std::string features;
};

struct BootReportEntry {
  std::string name;
  double import_ms = 0.0;
  std::uint32_t boot_tasks = 0;
  double boot_task_ms = 0.0;
  std::int64_t heap_allocations = -1;
  std::int64_t flecs_allocations = 0;
};

// World singleton: one entry per imported plugin, in manifest order.
struct BootReport {
  std::vector<BootReportEntry> entries;
};

// Registers the loader's components (BootTasks, StartError, LaunchFeatures, BootReport).
void RegisterLoaderComponents(kecs::world& world);

PluginLoad LoadPlugins(kecs::world& world, FeatureSwitches switches, const Product& product);

// "N ms to import", then the imports of 20 ms or more, slowest first.
std::string ImportReport(const std::vector<PluginStart>& plugins);

// The memory-tag name of a plugin: "plugin:" and at most 185 characters of its package
// path with '/' as '.'. Built without heap allocation.
struct PluginTag {
  char text[192] = {};
  std::size_t length = 0;
  std::string_view view() const { return {text, length}; }
};
PluginTag PluginTagName(std::string_view label);

// The boot report name of a label: "engine/anim" for "@@//engine/anim:plugin",
// "engine/render/plugin+backends_plugin" for "@@//engine/render/plugin:backends_plugin".
std::string BootReportName(std::string_view label);
std::vector<BootReportEntry> BuildBootReport(const std::vector<PluginStart>& plugins);

// Service lists of the manifest against the world after import; the wiring report, empty
// when every provided service exists and every requirement has an imported provider.
struct WiringInput;
std::string CheckWiring(const kecs::world& world, const WiringInput& input, const std::vector<PluginStart>& plugins);

// Empties the world before it is destroyed: root entities that are not definitions,
// then the singletons the load listed, newest first.
bool KeepAtTeardown(const kecs::world& world, std::uint64_t entity);
void TearDownWorld(kecs::world& world, const PluginLoad& load);

}  // namespace kemlin::plugin
