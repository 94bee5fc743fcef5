#pragma once

// Objects that must live exactly as long as a world: the window, and the renderer's and
// GPU backends' own objects. The list lives in the world's binding context, which it
// owns; nothing else may set that context.

#include <memory>

namespace kecs {
class world;
}

namespace kemlin::platform {

// Keeps `object` alive until the world is destroyed. Objects are released one at a time,
// last kept first, so an object kept after another may still use it while it dies.
void KeepWithWorld(const kecs::world& world, std::shared_ptr<const void> object);

}  // namespace kemlin::platform
