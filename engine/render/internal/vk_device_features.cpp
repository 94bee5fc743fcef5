#include "engine/render/internal/vk_device_features.h"

#include <algorithm>
#include <array>

namespace kemlin::render {
namespace {

constexpr std::array<const char*, 11> kRequired = {
    "timelineSemaphore",
    "descriptorIndexing",
    "runtimeDescriptorArray",
    "descriptorBindingPartiallyBound",
    "descriptorBindingSampledImageUpdateAfterBind",
    "descriptorBindingStorageImageUpdateAfterBind",
    "descriptorBindingStorageBufferUpdateAfterBind",
    "descriptorBindingUniformTexelBufferUpdateAfterBind",
    "descriptorBindingStorageTexelBufferUpdateAfterBind",
    "bufferDeviceAddress",
    "mutableDescriptorType",
};

constexpr std::array<const char*, 33> kCopied = {
    // Vulkan 1.0
    "geometryShader", "depthClamp", "fillModeNonSolid", "samplerAnisotropy", "textureCompressionBC",
    "pipelineStatisticsQuery", "fragmentStoresAndAtomics", "shaderStorageImageReadWithoutFormat",
    "shaderStorageImageWriteWithoutFormat", "shaderInt64", "shaderInt16",
    // Vulkan 1.1
    "storageBuffer16BitAccess", "shaderDrawParameters",
    // Vulkan 1.2
    "storageBuffer8BitAccess", "shaderFloat16", "shaderInt8", "shaderUniformBufferArrayNonUniformIndexing",
    "shaderSampledImageArrayNonUniformIndexing", "shaderStorageBufferArrayNonUniformIndexing",
    "shaderStorageImageArrayNonUniformIndexing", "shaderUniformTexelBufferArrayNonUniformIndexing",
    "shaderStorageTexelBufferArrayNonUniformIndexing", "descriptorBindingUniformBufferUpdateAfterBind",
    "descriptorBindingUpdateUnusedWhilePending", "descriptorBindingVariableDescriptorCount", "scalarBlockLayout",
    "hostQueryReset", "vulkanMemoryModel", "vulkanMemoryModelDeviceScope",
    // Vulkan 1.3
    "shaderDemoteToHelperInvocation", "synchronization2", "dynamicRendering", "maintenance4",
};

constexpr std::array<const char*, 13> kChain = {
    "VkPhysicalDeviceFeatures2",
    "VkPhysicalDeviceVulkan11Features",
    "VkPhysicalDeviceVulkan12Features",
    "VkPhysicalDeviceVulkan13Features",
    "VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT",
    "VkPhysicalDeviceMeshShaderFeaturesEXT",
    "VkPhysicalDeviceFaultFeaturesEXT",
    "VkPhysicalDeviceAccelerationStructureFeaturesKHR",
    "VkPhysicalDeviceRayQueryFeaturesKHR",
    "VkPhysicalDeviceRayTracingPipelineFeaturesKHR",
    "VkPhysicalDeviceAntiLagFeaturesAMD",
    "VkPhysicalDevicePresentIdFeaturesKHR",
    "VkPhysicalDevicePresentWaitFeaturesKHR",
};
enum Link { kFeatures2, k11, k12, k13, kMutable, kMesh, kFault, kAccel, kRayQuery, kRtPipeline, kAntiLag, kPresentId, kPresentWait };

struct Listed {
  bool swapchain, mutable_descriptor, mesh, fault, anti_lag, ray_tracing_set, low_latency_pair, present_wait_pair;
};

Listed Look(const DeviceFeatureInput& input) {
  auto has = [&](const char* name) {
    return std::find(input.extensions.begin(), input.extensions.end(), name) != input.extensions.end();
  };
  Listed l{};
  l.swapchain = input.surface && has("VK_KHR_swapchain");
  l.mutable_descriptor = has("VK_EXT_mutable_descriptor_type");
  l.mesh = has("VK_EXT_mesh_shader");
  l.fault = has("VK_EXT_device_fault");
  l.anti_lag = has("VK_AMD_anti_lag");
  l.ray_tracing_set = has("VK_KHR_acceleration_structure") && has("VK_KHR_ray_query") &&
                      has("VK_KHR_deferred_host_operations") && has("VK_KHR_ray_tracing_pipeline");
  // Present ids only matter to a swapchain.
  l.low_latency_pair = input.surface && has("VK_NV_low_latency2") && has("VK_KHR_present_id");
  l.present_wait_pair = input.surface && has("VK_KHR_present_wait") && has("VK_KHR_present_id");
  return l;
}

std::vector<std::string> Chain(const std::array<bool, kChain.size()>& linked) {
  std::vector<std::string> chain;
  for (std::size_t i = 0; i < kChain.size(); ++i) {
    if (linked[i]) chain.emplace_back(kChain[i]);
  }
  return chain;
}

}  // namespace

std::vector<std::string> FeatureQueryChain(const DeviceFeatureInput& input) {
  const Listed l = Look(input);
  std::array<bool, kChain.size()> linked;
  linked.fill(true);
  linked[kMesh] = l.mesh;
  linked[kFault] = l.fault;
  linked[kAntiLag] = l.anti_lag;
  linked[kPresentId] = l.low_latency_pair || l.present_wait_pair;
  linked[kPresentWait] = l.present_wait_pair;
  linked[kAccel] = linked[kRayQuery] = linked[kRtPipeline] = l.ray_tracing_set;
  return Chain(linked);
}

DeviceFeatureResult ChooseDeviceFeatures(const DeviceFeatureInput& input) {
  const Listed l = Look(input);
  DeviceFeatureChoice c;
  c.query_chain = FeatureQueryChain(input);
  if (l.swapchain) c.extensions.emplace_back("VK_KHR_swapchain");
  if (l.mutable_descriptor) c.extensions.emplace_back("VK_EXT_mutable_descriptor_type");
  if (l.mesh) c.extensions.emplace_back("VK_EXT_mesh_shader");
  if (l.fault) c.extensions.emplace_back("VK_EXT_device_fault");

  auto value = [&](const char* name) {
    auto found = input.supported.find(name);
    return found == input.supported.end() ? 0u : found->second;
  };
  // Optional groups count a feature only when it is exactly VK_TRUE.
  auto is_true = [&](const char* name) { return value(name) == 1; };

  for (const char* name : kRequired) {
    if (value(name) == 0) return {std::nullopt, std::string("missing Vulkan feature ") + name};
    c.enabled[name] = true;
  }
  for (const char* name : kCopied) {
    if (value(name) != 0) c.enabled[name] = true;
  }
  c.pipeline_statistics = is_true("pipelineStatisticsQuery");
  c.uniform_buffer_update_after_bind = value("descriptorBindingUniformBufferUpdateAfterBind") != 0;

  std::array<bool, kChain.size()> linked;
  linked.fill(true);
  if (l.mesh) {
    for (const char* name : {"taskShader", "meshShader", "meshShaderQueries"}) {
      if (value(name) != 0) c.enabled[name] = true;
    }
    c.mesh_shader_queries = is_true("meshShaderQueries");
    c.mesh_shaders = is_true("taskShader") && is_true("meshShader");
  } else {
    linked[kMesh] = false;
  }
  c.ray_tracing = l.ray_tracing_set && is_true("accelerationStructure") && is_true("rayQuery") &&
                  is_true("rayTracingPipeline");
  if (c.ray_tracing) {
    for (const char* name : {"VK_KHR_acceleration_structure", "VK_KHR_ray_query", "VK_KHR_deferred_host_operations",
                             "VK_KHR_ray_tracing_pipeline"}) {
      c.extensions.emplace_back(name);
    }
    c.enabled["accelerationStructure"] = c.enabled["rayQuery"] = c.enabled["rayTracingPipeline"] = true;
  } else {
    linked[kAccel] = linked[kRayQuery] = linked[kRtPipeline] = false;
  }
  if (l.anti_lag && is_true("antiLag")) {
    c.extensions.emplace_back("VK_AMD_anti_lag");
    c.enabled["antiLag"] = true;
  } else {
    linked[kAntiLag] = false;
  }
  c.low_latency_swapchain = l.low_latency_pair && is_true("presentId");
  c.present_wait = l.present_wait_pair && is_true("presentId") && is_true("presentWait");
  linked[kPresentId] = c.low_latency_swapchain || c.present_wait;
  linked[kPresentWait] = c.present_wait;
  if (linked[kPresentId]) {
    c.extensions.emplace_back("VK_KHR_present_id");
    c.enabled["presentId"] = true;
    if (c.low_latency_swapchain) c.extensions.emplace_back("VK_NV_low_latency2");
    if (c.present_wait) {
      c.extensions.emplace_back("VK_KHR_present_wait");
      c.enabled["presentWait"] = true;
    }
  }
  c.device_fault = l.fault && is_true("deviceFault");
  if (c.device_fault) {
    c.enabled["deviceFault"] = true;
  } else {
    linked[kFault] = false;
  }
  c.enabled_chain = Chain(linked);
  c.queue_count = std::min<std::uint32_t>(std::max<std::uint32_t>(input.family_queue_count, 1), 2);
  return {std::move(c), {}};
}

}  // namespace kemlin::render
