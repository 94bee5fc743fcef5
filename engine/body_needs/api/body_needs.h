#pragma once

// Body needs: turns the stocks of living bodies into the drive deficits of their minds,
// and wakes a mind on the tick one of its stocks falls below its comfortable level.
// One PostSim system, "BodyNeedsWrite"; the module owns no data.

namespace kecs {
class world;
}

namespace kemlin::body_needs {

class BodyNeeds {
 public:
  explicit BodyNeeds(kecs::world& world);
};

}  // namespace kemlin::body_needs
