#pragma once

// The game app layer's frame module, which every host imports before its plugins: it
// registers the reflected FrameState and sets it zeroed. The app layer's own frame
// systems join it when that layer is built.

namespace kecs {
class world;
}

namespace kemlin::app {

class Frame {
 public:
  explicit Frame(kecs::world& world);
};

}  // namespace kemlin::app
