// Stand-ins for the module types listed in modules.txt: each imports as a module entity at
// its type path and registers the services its plugin entry provides as world singletons.

#include "game/app/plugins/api/import.h"
#include "game/app/plugins/internal/placeholders.h"
#include "libs/kecs/api/kecs.h"

#include <array>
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

void ImportPlaceholder(kecs::world& world, const generated::PlaceholderData& data) {
  // A placeholder has no C++ type to key the import on; its module entity marks it imported.
  kecs::entity module = world.entity("::" + std::string(data.module));
  if (module.has(kecs::Module)) return;
  module.add(kecs::Module);
  for (std::size_t i = 0; i < data.service_count; ++i) {
    std::string_view service = generated::placeholder_services[data.first_service + i];
    // One byte: the real type's layout is unknown here, and no reader exists yet.
    kecs::result<kecs::entity> component = world.component("::" + std::string(service), 1, 1);
    if (!component) Broken(data.module, service, component.error());
    kecs::entity singleton = component.value();
    singleton.add(kecs::Singleton);
    const std::uint8_t zero = 0;
    kecs::result<void> set = singleton.set_ptr(singleton.id(), 1, &zero);
    if (!set) Broken(data.module, service, set.error());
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
