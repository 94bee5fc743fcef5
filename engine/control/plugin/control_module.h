#pragma once

// The control module: seats, the seat index and possession.

namespace kecs {
class world;
}

namespace kemlin::control {

class Control {
 public:
  explicit Control(kecs::world& world);
};

}  // namespace kemlin::control
