#pragma once

// The start-up module, the one early plugin: registers the launch records, installs the
// boot timeline and resolves the launch, or records why the launch cannot start.

namespace kecs {
class world;
}

namespace kemlin::app {

class Startup {
 public:
  explicit Startup(kecs::world& world);
};

}  // namespace kemlin::app
