#pragma once

// The ECS core module, which every module imports first: it imports Phases and Identity,
// registers the shared motion components, the world seed, chunk coordinates and the commit
// budget with their traits, and owns the systems "ResetCommitBudget" (OnLoad) and
// "Integrate" (Sim).

#include "engine/ecs/api/phases.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::ecs {

class Core {
 public:
  explicit Core(kecs::world& world);
};

// A system of the core module by name, for (After, S) declarations; a missing one ends the
// process with "ecs access: module kemlin::ecs::Core has no system <name>".
inline kecs::entity ModuleSystem(const kecs::world& world, const char* name) { return SystemOf<Core>(world, name); }

}  // namespace kemlin::ecs
