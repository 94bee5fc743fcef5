// Modules: import, scope and instances.

#include "libs/kecs/internal/world_impl.h"

namespace kecs {

kecs::entity world::module_begin(std::int32_t type_index, const char* type_name, const char* path,
                                 bool* created) const {
  world_impl* w = impl();
  entity_t existing = type_id_lookup(w, type_index);
  if (existing != 0 && kecs::entity(s_, existing).has(Module)) {
    *created = false;
    s_->scope = existing;
    return kecs::entity(s_, existing);
  }
  if (w->readonly) fatal(std::string("kecs: cannot import ") + type_name + " while the world is read-only");
  std::string full = path != nullptr ? std::string(path) : "::" + std::string(type_name);
  entity_t scope = s_->scope;
  s_->scope = 0;
  entity_t e = detail::type_id_register(w, type_index, type_name, 0, 0, type_hooks_t{}, full.c_str());
  // Every scope on the module's path is a module too.
  for (entity_t cur = e; cur != 0; cur = kecs::entity(s_, cur).target(ChildOf)) {
    if (!kecs::entity(s_, cur).has(Module)) add_now(w, cur, Module);
  }
  s_->scope = scope;
  *created = true;
  s_->scope = e;
  return kecs::entity(s_, e);
}

void world::module_store(entity_t m, void* instance, void (*destroy)(void*)) const {
  world_impl* w = impl();
  w->modules[m] = module_instance_t{instance, destroy};
  w->module_order.push_back(m);
}

void world::module_end(entity_t previous_scope) const { s_->scope = previous_scope; }

void* world::module_instance(entity_t m) const {
  auto it = impl()->modules.find(m);
  return it == impl()->modules.end() ? nullptr : it->second.instance;
}

}  // namespace kecs
