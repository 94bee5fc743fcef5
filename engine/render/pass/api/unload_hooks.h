#pragma once
// Functions a host that unloads code modules calls first, with the game world and the
// module about to go, so nothing keeps pointing into its code. A code module is named by
// its base address.

#include <vector>

#include "libs/kecs/api/kecs.h"

namespace kemlin::hotreload {

using UnloadHook = void (*)(kecs::world& game, const void* module);

// Game-world singleton at "::kemlin::hotreload::UnloadHooks"; each hook appears once.
struct UnloadHooks {
  std::vector<UnloadHook> hooks;
};

// The base address of the loaded code module (program or shared library) that holds
// `address`, or null when none does. Leaves the module's reference count alone.
const void* CodeModuleOf(const void* address);

}  // namespace kemlin::hotreload
