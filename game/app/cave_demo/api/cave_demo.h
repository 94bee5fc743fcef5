#pragma once

// The demo cave: one cave site near the spawn point of every world, on the entity
// "DemoCave". With the launch's land_at_once or in lockstep the caves build synchronously.

#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::app {

class CaveDemo {
 public:
  explicit CaveDemo(kecs::world& world);
};

// The seed of the demo cave, the same in every world.
inline constexpr unsigned long long kDemoCaveSeed = 0xc4fe5eedull;

}  // namespace kemlin::app
