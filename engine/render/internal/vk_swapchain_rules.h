#pragma once

// The swapchain's and the back buffer's pure rules: extent, surface format, display
// state, present mode, image count, the back-buffer format and the present id to send.

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <optional>
#include <span>

#include "engine/render/internal/gpu_context.h"

namespace kemlin::render {

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The surface's current extent, or (when it leaves the size to us, width 0xFFFFFFFF) the
// desired size raised to 1 and clamped into the surface's limits. A 0 side means no
// swapchain can be made now.
Extent ChooseSwapchainExtent(Extent current, std::int32_t desired_width, std::int32_t desired_height, Extent min,
                             Extent max);
// HDR10 when the colour-space extension is on and offered; else the first sRGB pair; else
// the first pair; nothing for an empty list.
std::optional<VkSurfaceFormatKHR> ChooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats,
                                                      bool swapchain_colorspace);
DisplayInfo SwapchainDisplayState(VkColorSpaceKHR colorspace);
VkPresentModeKHR ChoosePresentMode(bool vsync, std::span<const VkPresentModeKHR> modes);
std::uint32_t ChooseImageCount(std::uint32_t min_images, std::uint32_t max_images);
// The display state and texture format of the offscreen back buffer.
struct OffscreenLook {
  DisplayInfo display;
  krhi::Format format = krhi::Format::SRGBA8_UNORM;
};
OffscreenLook OffscreenDisplayState(bool hdr_output, float peak_nits, float black_nits, float paper_white_nits);
// The format of swapchain textures: SBGRA8 for B8G8R8A8_SRGB, R10G10B10A2 for
// A2B10G10R10, SRGBA8 for anything else.
krhi::Format SwapchainTextureFormat(VkFormat format);
// Whether a resize request changes anything.
bool ResizeChangesAnything(IntSize size, Extent extent, bool recreate_pending);
// The id a present carries: only when the swapchain can use ids and it is above the last
// one sent; 0 means none.
std::uint64_t PresentIdToSend(bool ids_usable, std::uint64_t present_id, std::uint64_t& last_present_id);

}  // namespace kemlin::render
