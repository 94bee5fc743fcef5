#include "engine/render/api/extracts.h"

#include <algorithm>

namespace kemlin::render {

bool AddExtract(kecs::world& game, ExtractFunction function, std::uint64_t key) {
  if (!game.has<Extracts>()) game.set(Extracts{});
  Extracts* extracts = game.get_mut<Extracts>();
  const bool known = std::any_of(extracts->entries.begin(), extracts->entries.end(),
                                 [key](const Extract& entry) { return entry.key == key; });
  if (known) return false;
  extracts->entries.push_back({function, key});
  return true;
}

kecs::world* SeparateRenderWorld(const kecs::world& game) {
  const RenderWorldRef* ref = game.get<RenderWorldRef>();
  return ref != nullptr ? ref->world : nullptr;
}

}  // namespace kemlin::render
