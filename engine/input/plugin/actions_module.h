#pragma once

// The input module: registers the input singletons and runs "InputActions" in the Input
// phase, turning each tick's input frame into ActionState.

namespace kecs {
class world;
}

namespace kemlin::input {

class Actions {
 public:
  explicit Actions(kecs::world& world);
};

}  // namespace kemlin::input
