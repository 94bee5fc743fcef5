#pragma once

// The rigid ground module: registers DigRequest, DugPart, Dug and the RigidStore singleton,
// sets the store (unless one is set already), creates "RigidClear" (PreSim) and "RigidDig"
// (Sim), and adds the snapshot block "kemlin::matter::rigid::Store".

#include "libs/kecs/api/kecs.h"

namespace kemlin::matter::rigid {

class Rigid {
 public:
  explicit Rigid(kecs::world& world);
};

}  // namespace kemlin::matter::rigid
