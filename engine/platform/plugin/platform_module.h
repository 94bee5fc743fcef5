#pragma once

// The platform module: the window and the per-tick input singletons. Importing it
// registers WindowSettings, Service, InputFrame and Cursor, sets the input and cursor
// defaults, and opens the window when the world holds WindowSettings.

namespace kecs {
class world;
}

namespace kemlin::platform {

class PlatformModule {
 public:
  explicit PlatformModule(kecs::world& world);
};

}  // namespace kemlin::platform
