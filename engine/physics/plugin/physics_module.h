#pragma once

// The physics module: creates the one physics world (over the frame pool when the jobs
// service is there), keeps it alive in a module-private singleton and publishes it as the
// Service singleton.

namespace kecs {
class world;
}

namespace kemlin::physics {

class PhysicsModule {
 public:
  explicit PhysicsModule(kecs::world& world);
};

}  // namespace kemlin::physics
