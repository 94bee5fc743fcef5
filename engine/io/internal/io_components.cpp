#include "engine/io/internal/io_components.h"

#include "libs/kecs/api/kecs.h"

namespace kemlin::io {

namespace {

// The engine's traits are found by their registered paths; a world that has not
// registered them gets none.
void AddTraitIfRegistered(kecs::world& world, kecs::entity_t component, const char* trait_path) {
  const kecs::entity trait = world.lookup(trait_path);
  if (trait.id() != 0 && !world.entity(component).has(trait.id())) {
    world.entity(component).add(trait.id());
  }
}

void MakeSingleton(kecs::world& world, kecs::entity_t component) {
  if (!world.entity(component).has(kecs::Singleton)) world.entity(component).add(kecs::Singleton);
}

}  // namespace

void RegisterIoComponents(kecs::world& world) {
  constexpr const char* kDerived = "::kemlin::ecs::trait::Derived";
  constexpr const char* kLocal = "::kemlin::ecs::trait::Local";
  const kecs::entity_t settings = world.component<IoSettings>(kecs::root).id();
  const kecs::entity_t io = world.component<Io>(kecs::root).id();
  const kecs::entity_t root = world.component<AssetRoot>(kecs::root).id();
  const kecs::entity_t reader_handle = world.component<ReaderHandle>(kecs::root).id();
  const kecs::entity_t assets_handle = world.component<AssetsHandle>(kecs::root).id();
  for (const kecs::entity_t derived : {settings, io, reader_handle, assets_handle}) {
    AddTraitIfRegistered(world, derived, kDerived);
  }
  AddTraitIfRegistered(world, root, kLocal);
  for (const kecs::entity_t singleton : {settings, reader_handle, assets_handle}) {
    MakeSingleton(world, singleton);
  }
}

bool ConfigureIo(kecs::world& world, std::string_view option, std::string_view program_path,
                 std::string& error) {
  const std::optional<IoSettings> settings = ParseIoSettings(option, program_path, error);
  if (!settings) return false;
  RegisterIoComponents(world);
  world.set(*settings);
  return true;
}

}  // namespace kemlin::io
