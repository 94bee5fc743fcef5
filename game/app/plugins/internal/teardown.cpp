#include "game/app/plugins/api/loader.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::plugin {

bool KeepAtTeardown(const kecs::world& world, std::uint64_t id) {
  const kecs::entity e = world.entity(id);
  for (kecs::entity_t definition : {kecs::Component, kecs::Module, kecs::System, kecs::Observer, kecs::Query,
                                    kecs::Prefab}) {
    if (e.has(definition)) return true;
  }
  if (e.name().empty()) return false;
  if (id == kecs::Wildcard || id == kecs::Any) return false;
  bool keep = false;
  e.children([&](kecs::entity child) {
    if (!keep && KeepAtTeardown(world, child.id())) keep = true;
  });
  return keep;
}

void TearDownWorld(kecs::world& world, const PluginLoad& load) {
  std::vector<kecs::entity_t> doomed;
  world.children([&](kecs::entity root) {
    // The library's own entities are never game state, whatever they carry.
    if (kecs::entity_index(root.id()) < kecs::kFirstUserId) return;
    if (!KeepAtTeardown(world, root.id())) doomed.push_back(root.id());
  });
  for (kecs::entity_t id : doomed) {
    if (world.is_alive(id)) world.entity(id).destruct();
  }
  for (auto it = load.singletons.rbegin(); it != load.singletons.rend(); ++it) {
    const kecs::entity_t id = *it;
    if (world.is_alive(id) && world.entity(id).has(id)) world.entity(id).remove(id);
  }
}

}  // namespace kemlin::plugin
