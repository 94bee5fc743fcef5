#include "engine/render/internal/vk_diagnostics.h"

#include <gtest/gtest.h>

namespace kemlin::render {
namespace {

TEST(VkDiagnosticsTest, ValidationMessagesAreFiltered) {
  const auto warning = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
  const auto error = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  const auto info = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT;
  VkDebugUtilsObjectNameInfoEXT crumbs{};
  crumbs.pObjectName = "GPU breadcrumbs (unsynchronized)";
  VkDebugUtilsObjectNameInfoEXT plain{};
  plain.pObjectName = "frame constants";
  VkDebugUtilsObjectNameInfoEXT unnamed{};
  struct Case {
    const char* name;
    VkDebugUtilsMessageSeverityFlagBitsEXT severity;
    const char* id;
    const char* text;
    std::vector<VkDebugUtilsObjectNameInfoEXT> objects;
    bool shown;
  };
  const Case cases[] = {
      {"a warning", warning, "VUID-x", "text", {}, true},
      {"an error", error, nullptr, "text", {}, true},
      {"info is dropped", info, "VUID-x", "text", {}, false},
      {"a hazard on an unsynchronized object", error, "SYNC-HAZARD-WRITE-AFTER-WRITE", "x", {plain, crumbs}, false},
      {"a hazard naming it in the text", warning, "SYNC-HAZARD-READ", "[buffer (unsynchronized)] x", {}, false},
      {"a hazard on other objects", error, "SYNC-HAZARD-READ", "x", {plain, unnamed}, true},
      {"no hazard: the name does not excuse", error, "VUID-y", "x", {crumbs}, true},
  };
  for (const Case& c : cases) {
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.pMessageIdName = c.id;
    data.pMessage = c.text;
    data.objectCount = static_cast<std::uint32_t>(c.objects.size());
    data.pObjects = c.objects.data();
    EXPECT_EQ(ShowsValidationMessage(c.severity, data), c.shown) << c.name;
  }
}

TEST(VkDiagnosticsTest, ErrorsStopAndWarningsGoOn) {
  VkDebugUtilsMessengerCallbackDataEXT data{};
  data.pMessage = "something odd";
  testing::internal::CaptureStderr();
  EXPECT_EQ(OnValidationMessage(VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, 0, &data, nullptr), VK_FALSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vulkan] something odd\n");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(OnValidationMessage(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 0, &data, nullptr),
               "\\[vulkan\\] something odd\nGPU validation failed: stopping at the first error");
}

}  // namespace
}  // namespace kemlin::render
