#include "engine/plugin/api/import.h"
#include "engine/plugin/api/start.h"

#include "libs/kecs/api/kecs.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace kemlin::plugin {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string_view, ImportFunction, std::less<>> imports;
};

Registry& GetRegistry() {
  // Function-local: registrations run from other translation units' static initialisers.
  static Registry registry;
  return registry;
}

}  // namespace

ImportRegistration::ImportRegistration(std::string_view module, ImportFunction import) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  if (!registry.imports.emplace(module, import).second) {
    std::fprintf(stderr, "plugin: module %.*s registers its import twice\n",
                 static_cast<int>(module.size()), module.data());
    std::abort();
  }
}

ImportFunction FindImport(std::string_view module) {
  Registry& registry = GetRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.imports.find(module);
  return it == registry.imports.end() ? nullptr : it->second;
}

void SetStartError(kecs::world& world, std::string reason) {
  world.component<StartError>(kecs::root).add_trait(kecs::Singleton);
  world.set(StartError{std::move(reason)});
}

bool AddBootTask(kecs::world& world, BootTask task) {
  if (!task.parallel) return false;
  if (world.has<BootTasks>()) {
    BootTasks* tasks = world.get_mut<BootTasks>();
    if (tasks->open) {
      tasks->tasks.push_back(std::move(task));
      return true;
    }
  }
  task.parallel();
  if (task.serial) task.serial(world);
  return true;
}

}  // namespace kemlin::plugin
