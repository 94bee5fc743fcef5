// Against the real loader and Debian's software driver (lavapipe), which offers Vulkan
// 1.3 without VK_EXT_mutable_descriptor_type, and whose validation layer predates
// VK_EXT_layer_settings. Each test runs in its own process: one context at a time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/render/internal/gpu_context.h"
#include "engine/render/internal/vk_adapter.h"
#include "engine/render/internal/vk_diagnostics.h"
#include "engine/render/tests/lavapipe_device.h"
#include "libs/testkit/api/testkit.h"

namespace kemlin::render {
namespace {

class VkContextTest : public ::testing::Test {
 protected:
  testkit::ScopedEnv no_validation_{"KEMLIN_GPU_VALIDATION", std::nullopt};
  // Only the software driver, whatever GPU the machine has.
  testkit::ScopedEnv icd_files_{"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"};
  testkit::ScopedEnv driver_files_{"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"};
};

TEST_F(VkContextTest, LavapipeLacksMutableDescriptors) {
  std::string error;
  EXPECT_EQ(CreateVkContext(GpuContextDesc{}, &error), nullptr);
  EXPECT_EQ(error, kNoAdapterText);
  // The guard and the loader were released: the next context gets as far again.
  error.clear();
  EXPECT_EQ(CreateVkContext(GpuContextDesc{}, &error), nullptr);
  EXPECT_EQ(error, kNoAdapterText);
}

TEST_F(VkContextTest, ValidationLayerWithoutLayerSettingsRefusesTheInstance) {
  GpuContextDesc desc;
  desc.validation = true;
  std::string error;
  EXPECT_EQ(CreateVkContext(desc, &error), nullptr);
  EXPECT_EQ(error, "vk::createInstance: -7");
}

TEST_F(VkContextTest, ValidationWithoutTheLayerGoesOnUnlessTheEnvironmentAsks) {
  const testkit::ScopedEnv layer_path("VK_LAYER_PATH", "/nonexistent");  // hides the installed validation layer
  GpuContextDesc desc;
  desc.validation = true;
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateVkContext(desc, &error), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vulkan: no VK_LAYER_KHRONOS_validation (install the Vulkan SDK); NVRHI validation only\n");
  EXPECT_EQ(error, kNoAdapterText) << "creation went on without the layer";

  const testkit::ScopedEnv validation("KEMLIN_GPU_VALIDATION", "1");
  EXPECT_EQ(CreateVkContext(desc, &error), nullptr);
  EXPECT_EQ(error, "validation requested: no VK_LAYER_KHRONOS_validation");
}

TEST_F(VkContextTest, ASecondLiveContextStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TakeOneContextGuard();  // as a live context holds it
        std::string error;
        CreateVkContext(GpuContextDesc{}, &error);
      },
      "a second VkContext was created while another is alive");
}

TEST_F(VkContextTest, AutoFallsBackToVulkanOnce) {
  Settings settings;
  settings.backend = kBackendAuto;
  std::uint8_t used = 0;
  std::string error;
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateGpuContext(settings, used, &error), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "render: d3d12: not built on this platform; falling back to Vulkan\n");
  EXPECT_EQ(used, kBackendVulkan);
  EXPECT_EQ(error, kNoAdapterText);
}

TEST_F(VkContextTest, LavapipeDeviceFixtureMakesAPlainDevice) {
  std::string error;
  auto lavapipe = test::LavapipeDevice::Create(error);
  ASSERT_NE(lavapipe, nullptr) << error;
  EXPECT_NE(lavapipe->device(), VK_NULL_HANDLE);
  EXPECT_NE(lavapipe->queue(), VK_NULL_HANDLE);
  VkPhysicalDeviceProperties properties{};
  lavapipe->table().vkGetPhysicalDeviceProperties(lavapipe->physical_device(), &properties);
  EXPECT_EQ(properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);
  EXPECT_GE(properties.apiVersion, VK_API_VERSION_1_3);
  EXPECT_EQ(lavapipe->table().vkDeviceWaitIdle(lavapipe->device()), VK_SUCCESS);
  // It leaves the process-wide dispatcher alone, so a context can be tried beside it.
  EXPECT_EQ(CreateVkContext(GpuContextDesc{}, &error), nullptr);
  EXPECT_EQ(error, kNoAdapterText);
}

}  // namespace
}  // namespace kemlin::render
