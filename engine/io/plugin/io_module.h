#pragma once

// The io module: creates the shared reader from the IoSettings singleton (its default when
// start-up set none) and publishes it as Io, with the asset directory rooted at the program
// folder as AssetRoot. When the chosen backend cannot start, it logs why and publishes
// neither.

namespace kecs {
class world;
}

namespace kemlin::io {

class IoModule {
 public:
  explicit IoModule(kecs::world& world);
};

}  // namespace kemlin::io
