#include "engine/render/internal/vk_swapchain_rules.h"

#include <algorithm>

namespace kemlin::render {

Extent ChooseSwapchainExtent(Extent current, std::int32_t desired_width, std::int32_t desired_height, Extent min,
                             Extent max) {
  if (current.width != 0xFFFFFFFFu) return current;
  const auto side = [](std::int32_t desired, std::uint32_t lo, std::uint32_t hi) {
    const std::uint32_t wanted = static_cast<std::uint32_t>(std::max(desired, 1));
    return std::clamp(wanted, lo, std::max(lo, hi));
  };
  return {side(desired_width, min.width, max.width), side(desired_height, min.height, max.height)};
}

std::optional<VkSurfaceFormatKHR> ChooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats,
                                                      bool swapchain_colorspace) {
  if (formats.empty()) return std::nullopt;
  if (swapchain_colorspace) {
    for (const VkSurfaceFormatKHR& f : formats) {
      if (f.format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 && f.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT) return f;
    }
  }
  for (const VkSurfaceFormatKHR& f : formats) {
    if ((f.format == VK_FORMAT_B8G8R8A8_SRGB || f.format == VK_FORMAT_R8G8B8A8_SRGB) &&
        f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
      return f;
    }
  }
  return formats.front();
}

DisplayInfo SwapchainDisplayState(VkColorSpaceKHR colorspace) {
  if (colorspace == VK_COLOR_SPACE_HDR10_ST2084_EXT) return {true, 203.0f, 1000.0f, 0.0f};
  return {false, 80.0f, 80.0f, 0.0f};
}

VkPresentModeKHR ChoosePresentMode(bool vsync, std::span<const VkPresentModeKHR> modes) {
  if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
  const auto offered = [&](VkPresentModeKHR mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
  if (offered(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
  if (offered(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
  return VK_PRESENT_MODE_FIFO_KHR;
}

std::uint32_t ChooseImageCount(std::uint32_t min_images, std::uint32_t max_images) {
  const std::uint32_t count = std::max(min_images + 1, 3u);
  return max_images != 0 && max_images < count ? max_images : count;
}

OffscreenLook OffscreenDisplayState(bool hdr_output, float peak_nits, float black_nits, float paper_white_nits) {
  if (!hdr_output) return {};
  float peak = peak_nits > 0.0f ? peak_nits : 1000.0f;
  const float limit = std::min(0.5f * peak, 203.0f);
  float paper_white = paper_white_nits > 0.0f && paper_white_nits < limit ? paper_white_nits : limit;
  paper_white = std::max(paper_white, 80.0f);
  peak = std::max(paper_white, peak);
  const float black = std::min(std::max(black_nits, 0.0f), 0.01f * paper_white);
  return {{true, paper_white, peak, black}, krhi::Format::R10G10B10A2_UNORM};
}

krhi::Format SwapchainTextureFormat(VkFormat format) {
  switch (format) {
    case VK_FORMAT_B8G8R8A8_SRGB: return krhi::Format::SBGRA8_UNORM;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: return krhi::Format::R10G10B10A2_UNORM;
    default: return krhi::Format::SRGBA8_UNORM;
  }
}

bool ResizeChangesAnything(IntSize size, Extent extent, bool recreate_pending) {
  const bool same = size.width >= 0 && size.height >= 0 && static_cast<std::uint32_t>(size.width) == extent.width &&
                    static_cast<std::uint32_t>(size.height) == extent.height;
  return !same || recreate_pending;
}

std::uint64_t PresentIdToSend(bool ids_usable, std::uint64_t present_id, std::uint64_t& last_present_id) {
  if (!ids_usable || present_id <= last_present_id) return 0;
  last_present_id = present_id;
  return present_id;
}

}  // namespace kemlin::render
