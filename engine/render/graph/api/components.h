#pragma once
// Components of pass entities in the render world. Lists are ids of interned graph lists;
// callbacks are slot handles, and a component frees its slot when it is removed or its
// handle replaced.

#include <cstdint>
#include <string_view>

#include "engine/render/graph/api/pass_toggles.h"
#include "engine/render/graph/api/slot_map.h"

namespace kecs {
class world;
}

namespace kemlin::render::graph {

// Passes run by ascending stage, then order, then name.
struct RenderPass {
  std::uint8_t stage = 1;
  std::int16_t order = 0;
};
struct Reads {
  std::uint32_t list = 0;
};
struct Writes {
  std::uint32_t list = 0;
};
struct Creates {
  std::uint32_t textures = 0;
  std::uint32_t buffers = 0;
};
// The pass runs only at this tier or above.
struct MinTier {
  std::uint8_t tier = 0;
};
struct SideEffect {};
struct AsyncCompute {};
struct ParallelRecord {};
struct PassExecute {
  SlotHandle handle;
};
struct PassPrecompile {
  SlotHandle handle;
};

// Registers the pass components as machine-local and installs the slot-freeing hooks;
// calling it again on the same world changes nothing.
void RegisterComponents(kecs::world& world);

// Whether a false toggle switches the named pass off (prefix match on the name's start).
bool SwitchedOff(const PassToggles& toggles, std::string_view pass_name);

}  // namespace kemlin::render::graph
