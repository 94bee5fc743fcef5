#include "engine/render/internal/vk_device_features.h"

#include <gtest/gtest.h>

namespace kemlin::render {
namespace {

using Names = std::vector<std::string>;

// A device with the required core, pipeline statistics, and whatever the case adds.
DeviceFeatureInput Core() {
  DeviceFeatureInput input;
  input.extensions = {"VK_EXT_mutable_descriptor_type"};
  for (const char* name :
       {"timelineSemaphore", "descriptorIndexing", "runtimeDescriptorArray", "descriptorBindingPartiallyBound",
        "descriptorBindingSampledImageUpdateAfterBind", "descriptorBindingStorageImageUpdateAfterBind",
        "descriptorBindingStorageBufferUpdateAfterBind", "descriptorBindingUniformTexelBufferUpdateAfterBind",
        "descriptorBindingStorageTexelBufferUpdateAfterBind", "bufferDeviceAddress", "mutableDescriptorType",
        "pipelineStatisticsQuery", "shaderInt64"}) {
    input.supported[name] = 1;
  }
  return input;
}

DeviceFeatureChoice Choose(const DeviceFeatureInput& input) {
  DeviceFeatureResult result = ChooseDeviceFeatures(input);
  EXPECT_TRUE(result.choice.has_value()) << result.error;
  return result.choice.value_or(DeviceFeatureChoice{});
}

TEST(DeviceFeatures, RequiredFeaturesFailOneByOneInOrder) {
  DeviceFeatureInput input = Core();
  input.supported["timelineSemaphore"] = 0;
  input.supported["bufferDeviceAddress"] = 0;
  EXPECT_EQ(ChooseDeviceFeatures(input).error, "missing Vulkan feature timelineSemaphore");
  input.supported["timelineSemaphore"] = 1;
  EXPECT_EQ(ChooseDeviceFeatures(input).error, "missing Vulkan feature bufferDeviceAddress");
  input.supported["bufferDeviceAddress"] = 7;  // any non-zero value passes
  EXPECT_EQ(ChooseDeviceFeatures(input).error, "");
}

TEST(DeviceFeatures, OptionalGroupsFollowTheirTables) {
  struct Case {
    const char* what;
    Names extensions;
    std::map<std::string, std::uint32_t> supported;
    bool surface;
    Names enabled_extensions;
    bool mesh, ray, fault, low_latency, present_wait;
  };
  const Names rt = {"VK_KHR_acceleration_structure", "VK_KHR_ray_query", "VK_KHR_deferred_host_operations",
                    "VK_KHR_ray_tracing_pipeline"};
  Names all_rt = rt;
  const Case cases[] = {
      {"offscreen never gets swapchain or present ids",
       {"VK_KHR_swapchain", "VK_NV_low_latency2", "VK_KHR_present_id", "VK_KHR_present_wait"},
       {{"presentId", 1}, {"presentWait", 1}}, false, {"VK_EXT_mutable_descriptor_type"}, false, false, false, false, false},
      {"mesh shader extension with meshShader only", {"VK_EXT_mesh_shader"}, {{"meshShader", 1}}, false,
       {"VK_EXT_mutable_descriptor_type", "VK_EXT_mesh_shader"}, false, false, false, false, false},
      {"ray tracing without pipelines gets none of it", rt, {{"accelerationStructure", 1}, {"rayQuery", 1}}, false,
       {"VK_EXT_mutable_descriptor_type"}, false, false, false, false, false},
      {"ray tracing complete", rt, {{"accelerationStructure", 1}, {"rayQuery", 1}, {"rayTracingPipeline", 1}}, false,
       {"VK_EXT_mutable_descriptor_type", rt[0], rt[1], rt[2], rt[3]}, false, true, false, false, false},
      {"device fault listed but unsupported", {"VK_EXT_device_fault"}, {{"deviceFault", 0}}, false,
       {"VK_EXT_mutable_descriptor_type", "VK_EXT_device_fault"}, false, false, false, false, false},
      {"low latency without present wait", {"VK_KHR_swapchain", "VK_NV_low_latency2", "VK_KHR_present_id"},
       {{"presentId", 1}}, true,
       {"VK_KHR_swapchain", "VK_EXT_mutable_descriptor_type", "VK_KHR_present_id", "VK_NV_low_latency2"}, false, false,
       false, true, false},
      {"present wait", {"VK_KHR_swapchain", "VK_KHR_present_wait", "VK_KHR_present_id"},
       {{"presentId", 1}, {"presentWait", 1}}, true,
       {"VK_KHR_swapchain", "VK_EXT_mutable_descriptor_type", "VK_KHR_present_id", "VK_KHR_present_wait"}, false, false,
       false, false, true},
      {"a feature value of 2 is not VK_TRUE for optional groups", {"VK_EXT_mesh_shader"},
       {{"taskShader", 2}, {"meshShader", 1}}, false, {"VK_EXT_mutable_descriptor_type", "VK_EXT_mesh_shader"}, false,
       false, false, false, false},
  };
  for (const Case& c : cases) {
    DeviceFeatureInput input = Core();
    input.extensions.insert(input.extensions.end(), c.extensions.begin(), c.extensions.end());
    for (const auto& [name, value] : c.supported) input.supported[name] = value;
    input.surface = c.surface;
    const DeviceFeatureChoice choice = Choose(input);
    EXPECT_EQ(choice.extensions, c.enabled_extensions) << c.what;
    EXPECT_EQ(choice.mesh_shaders, c.mesh) << c.what;
    EXPECT_EQ(choice.ray_tracing, c.ray) << c.what;
    EXPECT_EQ(choice.device_fault, c.fault) << c.what;
    EXPECT_EQ(choice.low_latency_swapchain, c.low_latency) << c.what;
    EXPECT_EQ(choice.present_wait, c.present_wait) << c.what;
  }
}

TEST(DeviceFeatures, ChainsQueuesAndCopiedFeatures) {
  DeviceFeatureInput input = Core();
  input.extensions.push_back("VK_EXT_mesh_shader");
  input.supported["taskShader"] = input.supported["meshShader"] = input.supported["meshShaderQueries"] = 1;
  input.family_queue_count = 1;
  const DeviceFeatureChoice choice = Choose(input);
  EXPECT_TRUE(choice.mesh_shaders);
  EXPECT_TRUE(choice.mesh_shader_queries);
  EXPECT_TRUE(choice.pipeline_statistics);
  EXPECT_EQ(choice.queue_count, 1u);
  EXPECT_TRUE(choice.enabled.at("shaderInt64"));
  EXPECT_EQ(choice.enabled.count("geometryShader"), 0u);  // not supported: stays off
  EXPECT_EQ(choice.enabled_chain,
            (Names{"VkPhysicalDeviceFeatures2", "VkPhysicalDeviceVulkan11Features", "VkPhysicalDeviceVulkan12Features",
                   "VkPhysicalDeviceVulkan13Features", "VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT",
                   "VkPhysicalDeviceMeshShaderFeaturesEXT"}));
  EXPECT_EQ(choice.query_chain, choice.enabled_chain);
  input.family_queue_count = 4;
  EXPECT_EQ(Choose(input).queue_count, 2u);
}

}  // namespace
}  // namespace kemlin::render
