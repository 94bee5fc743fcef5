#include "game/app/plugins/api/loader.h"

#include "engine/ecs/api/singleton.h"
#include "engine/jobs/api/lane.h"
#include "engine/jobs/api/parallel_for.h"
#include "engine/memory/api/memory.h"
#include "game/app/plugins/api/manifest.h"
#include "game/app/plugins/api/product.h"
#include "game/app/plugins/internal/manifest_generated.h"
#include "libs/kecs/api/kecs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <utility>

namespace kemlin::plugin {
namespace {

constexpr std::string_view kMirrorOrder = "mirror";

// Milliseconds on the wall clock; only differences of two readings are kept.
double ClockMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1e6;
}

// Heap allocations are not counted per thread in this build; -1 says so.
constexpr std::int64_t kNoHeapCount = -1;

struct BootTaskEntry {
  std::size_t plugin = 0;
  std::string name;
  std::function<void()> parallel;
  std::function<void(kecs::world&)> serial;
  double parallel_ms = 0.0;
};

void RemoveName(std::vector<std::string>& list, std::string_view name) {
  list.erase(std::remove(list.begin(), list.end(), name), list.end());
}

bool Contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Appends the world's singletons not seen before, in ascending id order.
void NoteNewSingletons(const kecs::world& world, std::unordered_set<std::uint64_t>& seen,
                       std::vector<std::uint64_t>& singletons) {
  for (kecs::entity_t id : world.singletons()) {
    if (seen.insert(id).second) singletons.push_back(id);
  }
}

// Charges the work of `run` to the plugin's memory tag and its ECS allocations to the record.
template <class Run>
void Charged(PluginStart& record, Run&& run) {
  const std::int64_t ecs_before = memory::EcsAllocationCount();
  {
    const PluginTag tag = PluginTagName(record.label);
    memory::ScopedTag scope(memory::InternTag(tag.view()));
    run();
  }
  record.flecs_allocations += memory::EcsAllocationCount() - ecs_before;
}

void RunParallelBootTask(std::vector<BootTaskEntry>& tasks, const std::vector<PluginStart>& plugins,
                         std::uint64_t index) {
  BootTaskEntry& task = tasks[index];
  const PluginTag tag = PluginTagName(plugins[task.plugin].label);
  memory::ScopedTag scope(memory::InternTag(tag.view()));
  const double start = ClockMs();
  task.parallel();
  task.parallel_ms = ClockMs() - start;
}

// Closes the boot task list however the load ends, so later tasks run at once.
class CloseBootTasks {
 public:
  explicit CloseBootTasks(kecs::world& world) : world_(world) {}
  ~CloseBootTasks() {
    if (world_.has<BootTasks>()) world_.get_mut<BootTasks>()->open = false;
  }
  CloseBootTasks(const CloseBootTasks&) = delete;
  CloseBootTasks& operator=(const CloseBootTasks&) = delete;

 private:
  kecs::world& world_;
};

enum class Pass { Early, Untiered, Tiered };

enum class Choice { Skip, Import, Judge };

Choice Select(const schema::Plugin& plugin, Pass pass) {
  const schema::ModuleConfig* config = plugin.config();
  if (config != nullptr && config->early()) return pass == Pass::Early ? Choice::Import : Choice::Skip;
  if (config == nullptr || config->flag() == nullptr) return pass == Pass::Untiered ? Choice::Import : Choice::Skip;
  const bool tiered = config->flag()->min_tier() >= 1;
  if (tiered) return pass == Pass::Tiered ? Choice::Judge : Choice::Skip;
  return pass == Pass::Untiered ? Choice::Judge : Choice::Skip;
}

std::string UnknownFeature(std::string_view name, const Product& product, const std::vector<std::string>& known) {
  std::string text = "unknown feature '" + std::string(name) + "' (flags of " + std::string(product.name) + ":";
  if (known.empty()) return text + " none)";
  for (const std::string& feature : known) text += " " + feature;
  return text + ")";
}

}  // namespace

void ParseFeatureSwitches(std::string_view text, FeatureSwitches& switches) {
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(begin, end - begin);
    begin = end + 1;
    if (piece.empty()) continue;
    bool on = true;
    if (piece.front() == '-' || piece.front() == '+') {
      on = piece.front() == '+';
      piece.remove_prefix(1);
      if (piece.empty()) continue;
    }
    RemoveName(switches.on, piece);
    RemoveName(switches.off, piece);
    (on ? switches.on : switches.off).emplace_back(piece);
  }
}

void RegisterLoaderComponents(kecs::world& world) {
  world.component<BootTasks>(kecs::root).add_trait(kecs::Singleton);
  world.component<StartError>(kecs::root).add_trait(kecs::Singleton);
  world.component<LaunchFeatures>(kecs::root).add_trait(kecs::Singleton);
  world.component<BootReport>(kecs::root).add_trait(kecs::Singleton);
}

PluginLoad LoadPlugins(kecs::world& world, FeatureSwitches switches, const Product& product) {
  PluginLoad load;
  if (!CheckManifestBuffer(product.manifest)) {
    load.error = "the embedded plugin manifest is corrupt";
    return load;
  }
  const schema::Manifest& manifest = *schema::GetManifest(product.manifest.data());
  const auto& entries = *manifest.plugins();
  const std::size_t count = entries.size();
  if (count != product.imports.size()) {
    load.error = "the plugin manifest does not match the product's plugins";
    return load;
  }
  load.plugins.resize(count);

  std::vector<std::size_t> order(count);
  const char* order_variable = std::getenv("KEMLIN_PLUGIN_ORDER");
  if (order_variable != nullptr && std::string_view(order_variable) == kMirrorOrder) {
    if (product.mirror_order.size() != count) {
      load.error = "KEMLIN_PLUGIN_ORDER=mirror: the product has no mirror order";
      return load;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (product.mirror_order[i] >= count) {
        std::fprintf(stderr, "plugin: the mirror order of %.*s names no plugin %u\n",
                     static_cast<int>(product.name.size()), product.name.data(), product.mirror_order[i]);
        std::abort();
      }
      order[i] = product.mirror_order[i];
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
  }

  world.component<BootTasks>(kecs::root).add_trait(kecs::Singleton);
  world.ensure<BootTasks>().open = true;
  CloseBootTasks close(world);

  std::unordered_set<std::uint64_t> seen;
  for (kecs::entity_t id : world.singletons()) seen.insert(id);

  std::vector<std::string> known;
  for (const schema::Plugin* plugin : entries) {
    if (plugin->config() != nullptr && plugin->config()->flag() != nullptr) known.push_back(plugin->config()->feature()->str());
  }

  std::vector<BootTaskEntry> tasks;
  for (Pass pass : {Pass::Early, Pass::Untiered, Pass::Tiered}) {
    if (pass == Pass::Untiered) {
      if (world.has<LaunchFeatures>()) {
        switches = {};
        ParseFeatureSwitches(world.get<LaunchFeatures>()->features, switches);
      }
      for (const std::vector<std::string>* list : {&switches.on, &switches.off}) {
        for (const std::string& name : *list) {
          if (!Contains(known, name)) {
            load.error = UnknownFeature(name, product, known);
            return load;
          }
        }
      }
    }
    for (std::size_t i : order) {
      const schema::Plugin& plugin = *entries.Get(static_cast<flatbuffers::uoffset_t>(i));
      PluginStart& record = load.plugins[i];
      record.label = plugin.label()->str();
      const Choice choice = Select(plugin, pass);
      if (choice == Choice::Skip) continue;
      if (choice == Choice::Judge) {
        const schema::ModuleConfig& config = *plugin.config();
        record.feature = config.feature()->str();
        const std::uint8_t tier = config.flag()->min_tier();
        if (!Contains(switches.on, record.feature)) {
          const bool default_on = config.flag()->on() == 1 && !Contains(switches.off, record.feature);
          if (!default_on) {
            record.reason = kFlagOff;
            continue;
          }
          // Tiered plugins are judged last, so the tier is the one the quality plugin set.
          const auto* active = ecs::FindSingleton<std::uint8_t>(world, "::kemlin::quality::ActiveTier");
          if (tier != 0 && (active == nullptr || *active < tier)) {
            record.reason = kBelowTier;
            continue;
          }
        }
      }

      // A program that does not link a module's plugin library has no import for it.
      if (product.imports[i] == nullptr) {
        load.error = record.label + ": this build has no import for module " + plugin.module_()->str();
        return load;
      }
      const double start = ClockMs();
      Charged(record, [&] { product.imports[i](world); });
      record.heap_allocations = kNoHeapCount;
      record.import_ms = ClockMs() - start;
      record.imported = true;

      if (world.has<BootTasks>()) {
        std::vector<BootTask> queued = std::move(world.get_mut<BootTasks>()->tasks);
        world.get_mut<BootTasks>()->tasks.clear();
        for (BootTask& task : queued) {
          tasks.push_back({i, std::move(task.name), std::move(task.parallel), std::move(task.serial), 0.0});
        }
      }
      if (world.has<StartError>()) {
        load.error = record.label + ": " + world.get<StartError>()->reason;
        return load;
      }
      NoteNewSingletons(world, seen, load.singletons);
    }
  }
  world.get_mut<BootTasks>()->open = false;

  if (!tasks.empty()) {
    const auto* jobs = ecs::FindSingleton<jobs::Jobs>(world, "::kemlin::jobs::Jobs");
    jobs::ParallelFor(jobs ? jobs->scheduler : nullptr, tasks.size(),
                      [&](std::uint64_t index) { RunParallelBootTask(tasks, load.plugins, index); });
    for (BootTaskEntry& task : tasks) {
      PluginStart& record = load.plugins[task.plugin];
      record.boot_tasks += 1;
      record.boot_task_ms += task.parallel_ms;
      if (task.serial) Charged(record, [&] { task.serial(world); });
    }
  }
  NoteNewSingletons(world, seen, load.singletons);

  load.error = CheckWiring(world, ReadWiringInput(product), load.plugins);
  return load;
}

std::string ImportReport(const std::vector<PluginStart>& plugins) {
  double total = 0.0;
  std::vector<const PluginStart*> slow;
  for (const PluginStart& record : plugins) {
    total += record.import_ms;
    if (record.import_ms >= 20.0) slow.push_back(&record);
  }
  std::stable_sort(slow.begin(), slow.end(),
                   [](const PluginStart* a, const PluginStart* b) { return a->import_ms > b->import_ms; });
  std::string text = std::to_string(static_cast<std::int64_t>(total)) + " ms to import";
  if (slow.empty()) return text;
  text += "; slowest (ms):";
  for (std::size_t i = 0; i < slow.size(); ++i) {
    if (i > 0) text += ",";
    text += " " + slow[i]->label + " " + std::to_string(static_cast<std::int64_t>(slow[i]->import_ms));
  }
  return text;
}

}  // namespace kemlin::plugin
