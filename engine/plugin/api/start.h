#pragma once

// What a module constructor hands the plugin loader while it is imported: a start error
// instead of an exception, and boot tasks that run once every plugin is imported.

#include <functional>
#include <string>
#include <vector>

namespace kecs {
class world;
}

namespace kemlin::plugin {

// World singleton a module constructor sets instead of throwing when it cannot start.
struct StartError {
  std::string reason;
};

// Registers StartError as a singleton and sets it; the loader stops with the reason.
void SetStartError(kecs::world& world, std::string reason);

// Work a module constructor queues during import: the parallel part runs on a job worker
// (or the loading thread), the serial part afterwards on the loading thread with the world.
struct BootTask {
  std::string name;
  std::function<void()> parallel;
  std::function<void(kecs::world&)> serial;
};

// World singleton; while `open` is true AddBootTask queues instead of running.
struct BootTasks {
  std::vector<BootTask> tasks;
  bool open = false;
};

// Queues the task while the world's BootTasks is open; otherwise runs it at once on the
// calling thread. A task without a parallel part is refused with false.
bool AddBootTask(kecs::world& world, BootTask task);

}  // namespace kemlin::plugin
