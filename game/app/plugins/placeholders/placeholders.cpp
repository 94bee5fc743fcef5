// Stand-ins for the module types listed in modules.txt: each imports as a module entity at
// its type path and registers the services its plugin entry provides as world singletons.

#include "engine/ecs/api/singleton.h"
#include "engine/plugin/api/import.h"
#include "game/app/plugins/api/manifest.h"
#include "game/app/plugins/api/product.h"
#include "game/app/plugins/internal/placeholders.h"
#include "libs/kecs/api/kecs.h"

#include <array>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace kemlin::plugin {
namespace {

[[noreturn]] void Broken(std::string_view module, std::string_view service, const std::string& why) {
  std::fprintf(stderr, "plugin: placeholder %.*s cannot register %.*s: %s\n", static_cast<int>(module.size()),
               module.data(), static_cast<int>(service.size()), service.data(), why.c_str());
  std::abort();
}

// The services the host counts as its own: the module whose path they lie under (the
// ECS core) registers them, so its placeholder must too.
const std::vector<std::string>& HostServices() {
  static const std::vector<std::string> services = ReadWiringInput(DefaultProduct()).host_provides;
  return services;
}

void StandIn(kecs::world& world, std::string_view module, std::string_view service) {
  const std::string path = "::" + std::string(service);
  // Registered already with its real type (by the host, say): that owner sets its value.
  if (ecs::FindComponent(world, path) != 0 && ecs::FindComponentOfSize(world, path, 1) == 0) return;
  // One byte: the real type's layout is unknown here, and no reader exists yet.
  kecs::result<kecs::entity> component = world.component(path, 1, 1);
  if (!component) Broken(module, service, component.error());
  kecs::entity singleton = component.value();
  singleton.add(kecs::Singleton);
  const std::uint8_t zero = 0;
  kecs::result<void> set = singleton.set_ptr(singleton.id(), 1, &zero);
  if (!set) Broken(module, service, set.error());
}

void ImportPlaceholder(kecs::world& world, const generated::PlaceholderData& data) {
  // A placeholder has no C++ type to key the import on; its module entity marks it imported.
  kecs::entity module = world.entity("::" + std::string(data.module));
  if (module.has(kecs::Module)) return;
  module.add(kecs::Module);
  for (std::size_t i = 0; i < data.service_count; ++i) {
    StandIn(world, data.module, generated::placeholder_services[data.first_service + i]);
  }
  const std::string prefix = std::string(data.module) + "::";
  for (const std::string& service : HostServices()) {
    if (service.compare(0, prefix.size(), prefix) == 0) StandIn(world, data.module, service);
  }
}

template <std::size_t I>
void ImportAt(kecs::world& world) {
  ImportPlaceholder(world, generated::placeholders[I]);
}

template <std::size_t... I>
std::array<ImportRegistration, sizeof...(I)> RegisterAll(std::index_sequence<I...>) {
  return {ImportRegistration(generated::placeholders[I].module, &ImportAt<I>)...};
}

const auto registrations = RegisterAll(std::make_index_sequence<generated::placeholders.size()>());

}  // namespace
}  // namespace kemlin::plugin
