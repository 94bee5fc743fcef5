#include "engine/render/internal/vk_swapchain_rules.h"

#include <gtest/gtest.h>

namespace kemlin::render {
namespace {

TEST(SwapchainRules, Extent) {
  const Extent any{0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(ChooseSwapchainExtent(any, 0, 0, {1, 1}, {4096, 4096}).width, 1u);
  EXPECT_EQ(ChooseSwapchainExtent(any, -5, 10, {1, 1}, {4096, 4096}).width, 1u);
  const Extent clamped = ChooseSwapchainExtent(any, 9000, 100, {1, 1}, {4096, 4096});
  EXPECT_EQ(clamped.width, 4096u);
  EXPECT_EQ(clamped.height, 100u);
  const Extent minimised = ChooseSwapchainExtent({0, 0}, 1280, 720, {0, 0}, {4096, 4096});
  EXPECT_EQ(minimised.width, 0u);  // no swapchain now
  EXPECT_EQ(ChooseSwapchainExtent({800, 600}, 1280, 720, {1, 1}, {4096, 4096}).width, 800u);
}

TEST(SwapchainRules, SurfaceFormatAndDisplayState) {
  const VkSurfaceFormatKHR hdr{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT};
  const VkSurfaceFormatKHR bgra{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR rgba{VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const VkSurfaceFormatKHR both[] = {hdr, bgra};
  EXPECT_EQ(ChooseSurfaceFormat(both, true)->format, hdr.format);
  EXPECT_EQ(ChooseSurfaceFormat(both, false)->format, bgra.format);
  const VkSurfaceFormatKHR srgb_second[] = {unorm, rgba};
  EXPECT_EQ(ChooseSurfaceFormat(srgb_second, false)->format, rgba.format);
  EXPECT_EQ(SwapchainTextureFormat(rgba.format), krhi::Format::SRGBA8_UNORM);
  EXPECT_EQ(SwapchainTextureFormat(bgra.format), krhi::Format::SBGRA8_UNORM);
  EXPECT_EQ(SwapchainTextureFormat(hdr.format), krhi::Format::R10G10B10A2_UNORM);
  const VkSurfaceFormatKHR other[] = {unorm};
  EXPECT_EQ(ChooseSurfaceFormat(other, false)->format, unorm.format);
  EXPECT_FALSE(ChooseSurfaceFormat({}, false).has_value());
  const DisplayInfo hdr_state = SwapchainDisplayState(VK_COLOR_SPACE_HDR10_ST2084_EXT);
  EXPECT_TRUE(hdr_state.hdr);
  EXPECT_EQ(hdr_state.paper_white, 203.0f);
  EXPECT_EQ(hdr_state.peak, 1000.0f);
  EXPECT_FALSE(SwapchainDisplayState(VK_COLOR_SPACE_SRGB_NONLINEAR_KHR).hdr);
}

TEST(SwapchainRules, PresentModeAndImageCount) {
  const VkPresentModeKHR fifo_immediate[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
  const VkPresentModeKHR all[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
  EXPECT_EQ(ChoosePresentMode(false, fifo_immediate), VK_PRESENT_MODE_IMMEDIATE_KHR);
  EXPECT_EQ(ChoosePresentMode(false, all), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(ChoosePresentMode(true, all), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(ChooseImageCount(2, 0), 3u);
  EXPECT_EQ(ChooseImageCount(3, 0), 4u);
  EXPECT_EQ(ChooseImageCount(2, 2), 2u);
}

TEST(SwapchainRules, OffscreenDisplayState) {
  struct Case {
    float peak, black, paper;
    DisplayInfo want;
  };
  const Case cases[] = {
      {0, -1, 0, {true, 203, 1000, 0}},
      {400, 5, 250, {true, 200, 400, 2}},
      {100, 0, 0, {true, 80, 100, 0}},
  };
  for (const Case& c : cases) {
    const OffscreenLook look = OffscreenDisplayState(true, c.peak, c.black, c.paper);
    EXPECT_EQ(look.display.paper_white, c.want.paper_white) << c.peak;
    EXPECT_EQ(look.display.peak, c.want.peak) << c.peak;
    EXPECT_FLOAT_EQ(look.display.black, c.want.black) << c.peak;
    EXPECT_EQ(look.format, krhi::Format::R10G10B10A2_UNORM);
  }
  const OffscreenLook sdr = OffscreenDisplayState(false, 400, 5, 250);
  EXPECT_FALSE(sdr.display.hdr);
  EXPECT_EQ(sdr.display.paper_white, 80.0f);
  EXPECT_EQ(sdr.format, krhi::Format::SRGBA8_UNORM);
}

TEST(SwapchainRules, ResizeAndPresentIds) {
  EXPECT_FALSE(ResizeChangesAnything({1280, 720}, {1280, 720}, false));
  EXPECT_TRUE(ResizeChangesAnything({1280, 720}, {1280, 720}, true));
  EXPECT_TRUE(ResizeChangesAnything({640, 720}, {1280, 720}, false));
  std::uint64_t last = 0;
  EXPECT_EQ(PresentIdToSend(false, 5, last), 0u);
  EXPECT_EQ(PresentIdToSend(true, 5, last), 5u);
  EXPECT_EQ(PresentIdToSend(true, 5, last), 0u);  // the same id is never sent twice
  EXPECT_EQ(PresentIdToSend(true, 6, last), 6u);
}

}  // namespace
}  // namespace kemlin::render
