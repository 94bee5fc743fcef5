#include "engine/datareload/api/data_file.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kemlin::datareload {
namespace {

template <std::size_t Capacity>
void Append(FileRegistry<Capacity>& registry, const char* name, const DataFileRegistration& registration) {
  if (registry.closed || registry.count >= Capacity) {
    // Before main the logger may not exist: this line goes straight to standard error.
    std::fprintf(stderr, "data reload: %s cannot be registered: the %s registry is %s\n",
                 registration.json_path != nullptr ? registration.json_path : "(unnamed)", name,
                 registry.closed ? "closed" : "full");
    std::fflush(stderr);
    std::abort();
  }
  registry.entries[registry.count++] = registration;
}

}  // namespace

// Zero-initialised before any dynamic initialiser runs, so registration order between
// translation units does not matter.
DataFileRegistry& GetDataFileRegistry() {
  static DataFileRegistry registry{};
  return registry;
}

QualityFileRegistry& GetQualityFileRegistry() {
  static QualityFileRegistry registry{};
  return registry;
}

void RegisterDataFile(const DataFileRegistration& registration) {
  Append(GetDataFileRegistry(), "data-file", registration);
}

void RegisterQualityFile(const DataFileRegistration& registration) {
  Append(GetQualityFileRegistry(), "quality-file", registration);
}

const DataFileRegistration* FindDataFile(std::string_view json_path) {
  const DataFileRegistry& registry = GetDataFileRegistry();
  for (std::size_t i = 0; i < registry.count; ++i) {
    if (registry.entries[i].json_path != nullptr && json_path == registry.entries[i].json_path) {
      return &registry.entries[i];
    }
  }
  return nullptr;
}

}  // namespace kemlin::datareload
