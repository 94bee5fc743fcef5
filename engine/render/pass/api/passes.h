#pragma once
// The pass framework module: sets a render world up for declared passes (graph and pass
// components, the recorders' shared states, the "PassConstantsReset" pass and the
// observers that own record slots and derive graph passes), makes the game world's
// PassToggles tunable and mirrors them into the render world, and adds the unload hook.

#include "engine/render/graph/api/slot_map.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render::pass {

// The record slot the entity last claimed; a Record set to another handle frees it.
struct OwnedRecord {
  SlotHandle handle;
};

struct Passes {
  explicit Passes(kecs::world& world);
};

// Extract step: the render world's PassToggles follow the game world's (removed with it).
void CopyPassToggles(kecs::world& game, kecs::world& render);

// Unload hook: removes Record and PassExecute from the pass entities whose record callback
// has its code in `module`, and drops the game world's extract steps whose function lies
// there. Call it between frames, while the module is still loaded.
void DropModuleCallbacks(kecs::world& game, const void* module);

}  // namespace kemlin::render::pass
