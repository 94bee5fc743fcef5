#pragma once

// The data reload module: gives a world its reloader, hands it every registered data and
// quality file, and drives it at the start of each frame. Other modules reach the reloader
// through the Service singleton, most often through WatchFile.

#include "engine/datareload/api/reloader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/kecs/api/kecs.h"

namespace kemlin::datareload {

// Singleton: the world's reloader (owned elsewhere).
struct Service {
  Reloader* reloader = nullptr;
};

struct DataBootEntry {
  std::string module;                // the module part of a data file's JSON path
  std::int64_t heap_allocations = 0;  // what registering that module's data files cost
};

// Singleton, sorted by module.
struct DataBoot {
  std::vector<DataBootEntry> entries;
};

// Starts watching a file that is not in the registry, when the world has the data
// reload module; otherwise the function is dropped and nothing happens.
void WatchFile(const kecs::world& world, std::string json_path, std::string fbs_path, ApplyFunction apply);

// The calling thread's heap-allocation count while counting is on, or a negative number
// while it is off. Installed by the process's allocation instrumentation; none: off.
using HeapAllocationCounter = std::int64_t (*)();
void SetHeapAllocationCounter(HeapAllocationCounter counter);

class DataReloadModule {
 public:
  explicit DataReloadModule(kecs::world& world);
};

// "engine/control/internal/tuning.json" -> "engine/control".
std::string ModuleOfDataPath(const std::string& json_path);

}  // namespace kemlin::datareload
