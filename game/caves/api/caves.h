#pragma once

// The caves module: turns every `CaveSite` into a cave. It plans the cave on the game thread
// once the terrain under it is loaded, builds it in a background "cave build" job, and lands
// it: a static body, a surface material, holes in the terrain chunks (given again whenever a
// chunk loads), the cave's air columns, the `CaveBuilt` marker and a log line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "game/caves/api/cave_build.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::caves {

// A request for one cave (Derived). Depth or length of 0 or less take the shape's own.
struct CaveSite {
  double x = 0;  // entrance, world metres east
  double z = 0;  // entrance, world metres north
  std::uint64_t seed = 0;
  float yaw_deg = 0;
  float depth_m = 0;
  float length_m = 0;
};

// Build every cave inside the system run in which its ground is complete (Local).
struct CavesSettings {
  bool synchronous = false;
};

// Set when the cave has landed (Derived); the site is never built again while it has it.
struct CaveBuilt {
  double x = 0, y = 0, z = 0;
  std::uint32_t body = 0xFFFFFFFFu;
  std::uint32_t triangles = 0;
  std::uint32_t holes = 0;

  static constexpr std::array<ecs::MemberDecl, 3> Members() {
    return {ecs::Member<std::uint32_t>("body", offsetof(CaveBuilt, body)),
            ecs::Member<std::uint32_t>("triangles", offsetof(CaveBuilt, triangles)),
            ecs::Member<std::uint32_t>("holes", offsetof(CaveBuilt, holes))};
  }
};

// The air of every landed cave, by z, then x; two caves on one column keep both records, the
// earlier cave's first (Derived singleton).
struct CaveColumns {
  std::vector<CaveColumn> columns;
};

// Merges a landed cave's records (already by z, then x) into `into`, stably.
void MergeColumns(std::vector<CaveColumn>& into, const std::vector<CaveColumn>& added);

class CavesModule {
 public:
  explicit CavesModule(kecs::world& world);
};

}  // namespace kemlin::caves
