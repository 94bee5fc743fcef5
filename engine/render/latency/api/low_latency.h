#pragma once

// The latency module's side of the latency interface (declared with the renderer, which
// marks its frames on it): the mode names, the singleton and the native-handle hooks.

#include <cstdint>
#include <string_view>

#include "engine/render/api/low_latency.h"

namespace kecs {
class world;
}

namespace kemlin::render {

// "none", "pacing", "xell", "antilag2", "reflex"; "?" above 4.
std::string_view LatencyModeName(std::uint8_t mode);

// ECS singleton (Derived): the outermost layer of the chain the latency module built. It
// does not own the chain; it exists only when a chain was built.
struct LatencyService {
  LowLatency* latency = nullptr;
};

// What the GPU context's native handles carry as untyped pointers (NativeHandles).
using SwapchainGetter = std::uint64_t (*)(void* context);  // the swapchain in use now, or 0
// Waits until the display can take another frame (Vulkan: the present of next - 2).
using PresentWait = bool (*)(void* context, std::uint64_t next_frame);

}  // namespace kemlin::render

namespace kemlin::render::latency {

// Chooses a reducer by the GPU's vendor and the setting "render.latency", wraps it in the
// measuring, display-wait and statistics layers, hands the chain to the renderer and
// publishes LatencyService.
struct LatencyModule {
  explicit LatencyModule(kecs::world& world);
};

}  // namespace kemlin::render::latency
