// The Vulkan context's logical device: extensions and features from the pure choice, the
// device and its queues, the process-wide entry points wrapped for statistics, the
// device-loss report armed, the pipeline cache loaded, the library's device, and the
// frame objects.

#include "engine/render/internal/vk_context_state.h"

#include <cstring>
#include <stdexcept>

#include "engine/platform/api/startup_clock.h"
#include "engine/render/internal/vk_diagnostics.h"
#include "engine/render/internal/vk_statistics.h"

namespace kemlin::render {
namespace {

// VK_AMD_anti_lag's feature record; Debian's headers predate the extension.
struct AntiLagFeatures {
  VkStructureType type = static_cast<VkStructureType>(1000476000);
  void* next = nullptr;
  VkBool32 antiLag = VK_FALSE;
};

// One chain of the feature records, linked in the fixed order by name.
struct FeatureChain {
  VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  VkPhysicalDeviceVulkan11Features v11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT mutable_descriptor{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT};
  VkPhysicalDeviceMeshShaderFeaturesEXT mesh{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT};
  VkPhysicalDeviceFaultFeaturesEXT fault{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT};
  VkPhysicalDeviceAccelerationStructureFeaturesKHR acceleration{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
  VkPhysicalDeviceRayQueryFeaturesKHR ray_query{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
  VkPhysicalDeviceRayTracingPipelineFeaturesKHR ray_pipeline{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
  AntiLagFeatures anti_lag;
  VkPhysicalDevicePresentIdFeaturesKHR present_id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
  VkPhysicalDevicePresentWaitFeaturesKHR present_wait{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};

  FeatureChain() = default;
  FeatureChain(const FeatureChain&) = delete;
  FeatureChain& operator=(const FeatureChain&) = delete;

  void Link(const std::vector<std::string>& names) {
    const std::pair<const char*, void*> records[] = {
        {"VkPhysicalDeviceFeatures2", &features2},
        {"VkPhysicalDeviceVulkan11Features", &v11},
        {"VkPhysicalDeviceVulkan12Features", &v12},
        {"VkPhysicalDeviceVulkan13Features", &v13},
        {"VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT", &mutable_descriptor},
        {"VkPhysicalDeviceMeshShaderFeaturesEXT", &mesh},
        {"VkPhysicalDeviceFaultFeaturesEXT", &fault},
        {"VkPhysicalDeviceAccelerationStructureFeaturesKHR", &acceleration},
        {"VkPhysicalDeviceRayQueryFeaturesKHR", &ray_query},
        {"VkPhysicalDeviceRayTracingPipelineFeaturesKHR", &ray_pipeline},
        {"VkPhysicalDeviceAntiLagFeaturesAMD", &anti_lag},
        {"VkPhysicalDevicePresentIdFeaturesKHR", &present_id},
        {"VkPhysicalDevicePresentWaitFeaturesKHR", &present_wait},
    };
    // Every record begins {sType, pNext}.
    VkBaseOutStructure* last = nullptr;
    for (const auto& [name, record] : records) {
      if (std::find(names.begin(), names.end(), name) == names.end()) continue;
      auto* base = static_cast<VkBaseOutStructure*>(record);
      base->pNext = nullptr;
      if (last != nullptr) last->pNext = base;
      last = base;
    }
  }

  // The feature members by name.
  std::vector<std::pair<const char*, VkBool32*>> Members() {
    VkPhysicalDeviceFeatures& f = features2.features;
    return {
        {"geometryShader", &f.geometryShader},
        {"depthClamp", &f.depthClamp},
        {"fillModeNonSolid", &f.fillModeNonSolid},
        {"samplerAnisotropy", &f.samplerAnisotropy},
        {"textureCompressionBC", &f.textureCompressionBC},
        {"pipelineStatisticsQuery", &f.pipelineStatisticsQuery},
        {"fragmentStoresAndAtomics", &f.fragmentStoresAndAtomics},
        {"shaderStorageImageReadWithoutFormat", &f.shaderStorageImageReadWithoutFormat},
        {"shaderStorageImageWriteWithoutFormat", &f.shaderStorageImageWriteWithoutFormat},
        {"shaderInt64", &f.shaderInt64},
        {"shaderInt16", &f.shaderInt16},
        {"storageBuffer16BitAccess", &v11.storageBuffer16BitAccess},
        {"shaderDrawParameters", &v11.shaderDrawParameters},
        {"timelineSemaphore", &v12.timelineSemaphore},
        {"descriptorIndexing", &v12.descriptorIndexing},
        {"runtimeDescriptorArray", &v12.runtimeDescriptorArray},
        {"descriptorBindingPartiallyBound", &v12.descriptorBindingPartiallyBound},
        {"descriptorBindingSampledImageUpdateAfterBind", &v12.descriptorBindingSampledImageUpdateAfterBind},
        {"descriptorBindingStorageImageUpdateAfterBind", &v12.descriptorBindingStorageImageUpdateAfterBind},
        {"descriptorBindingStorageBufferUpdateAfterBind", &v12.descriptorBindingStorageBufferUpdateAfterBind},
        {"descriptorBindingUniformTexelBufferUpdateAfterBind", &v12.descriptorBindingUniformTexelBufferUpdateAfterBind},
        {"descriptorBindingStorageTexelBufferUpdateAfterBind", &v12.descriptorBindingStorageTexelBufferUpdateAfterBind},
        {"bufferDeviceAddress", &v12.bufferDeviceAddress},
        {"storageBuffer8BitAccess", &v12.storageBuffer8BitAccess},
        {"shaderFloat16", &v12.shaderFloat16},
        {"shaderInt8", &v12.shaderInt8},
        {"shaderUniformBufferArrayNonUniformIndexing", &v12.shaderUniformBufferArrayNonUniformIndexing},
        {"shaderSampledImageArrayNonUniformIndexing", &v12.shaderSampledImageArrayNonUniformIndexing},
        {"shaderStorageBufferArrayNonUniformIndexing", &v12.shaderStorageBufferArrayNonUniformIndexing},
        {"shaderStorageImageArrayNonUniformIndexing", &v12.shaderStorageImageArrayNonUniformIndexing},
        {"shaderUniformTexelBufferArrayNonUniformIndexing", &v12.shaderUniformTexelBufferArrayNonUniformIndexing},
        {"shaderStorageTexelBufferArrayNonUniformIndexing", &v12.shaderStorageTexelBufferArrayNonUniformIndexing},
        {"descriptorBindingUniformBufferUpdateAfterBind", &v12.descriptorBindingUniformBufferUpdateAfterBind},
        {"descriptorBindingUpdateUnusedWhilePending", &v12.descriptorBindingUpdateUnusedWhilePending},
        {"descriptorBindingVariableDescriptorCount", &v12.descriptorBindingVariableDescriptorCount},
        {"scalarBlockLayout", &v12.scalarBlockLayout},
        {"hostQueryReset", &v12.hostQueryReset},
        {"vulkanMemoryModel", &v12.vulkanMemoryModel},
        {"vulkanMemoryModelDeviceScope", &v12.vulkanMemoryModelDeviceScope},
        {"shaderDemoteToHelperInvocation", &v13.shaderDemoteToHelperInvocation},
        {"synchronization2", &v13.synchronization2},
        {"dynamicRendering", &v13.dynamicRendering},
        {"maintenance4", &v13.maintenance4},
        {"mutableDescriptorType", &mutable_descriptor.mutableDescriptorType},
        {"taskShader", &mesh.taskShader},
        {"meshShader", &mesh.meshShader},
        {"meshShaderQueries", &mesh.meshShaderQueries},
        {"deviceFault", &fault.deviceFault},
        {"accelerationStructure", &acceleration.accelerationStructure},
        {"rayQuery", &ray_query.rayQuery},
        {"rayTracingPipeline", &ray_pipeline.rayTracingPipeline},
        {"antiLag", &anti_lag.antiLag},
        {"presentId", &present_id.presentId},
        {"presentWait", &present_wait.presentWait},
    };
  }
};

void Attribute(std::uint64_t key, const char* name, std::uint64_t size) { AttributeAllocation(key, name, size); }

}  // namespace

void CreateDevice(VkContextState& state) {
  auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
  DeviceFeatureInput input;
  for (const vk::ExtensionProperties& extension : state.physical_device.enumerateDeviceExtensionProperties()) {
    input.extensions.emplace_back(extension.extensionName.data());
  }
  input.surface = static_cast<bool>(state.surface);
  const std::vector<vk::QueueFamilyProperties> families = state.physical_device.getQueueFamilyProperties();
  input.family_queue_count = state.queue_family < families.size() ? families[state.queue_family].queueCount : 1;

  FeatureChain query;
  query.Link(FeatureQueryChain(input));
  dispatch.vkGetPhysicalDeviceFeatures2(state.physical_device, &query.features2);
  for (const auto& [name, member] : query.Members()) input.supported[name] = *member;
  DeviceFeatureResult result = ChooseDeviceFeatures(input);
  if (!result.choice) throw std::runtime_error(result.error);
  state.features = std::move(*result.choice);

  auto enabled = std::make_unique<FeatureChain>();
  enabled->Link(state.features.enabled_chain);
  for (const auto& [name, member] : enabled->Members()) {
    auto found = state.features.enabled.find(name);
    *member = found != state.features.enabled.end() && found->second ? VK_TRUE : VK_FALSE;
  }
  state.device_extension_names = state.features.extensions;
  state.device_extensions.clear();
  for (const std::string& name : state.device_extension_names) state.device_extensions.push_back(name.c_str());

  const float priorities[2] = {1.0f, 1.0f};
  VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue.queueFamilyIndex = state.queue_family;
  queue.queueCount = state.features.queue_count;
  queue.pQueuePriorities = priorities;
  vk::DeviceCreateInfo info({}, 1, reinterpret_cast<const vk::DeviceQueueCreateInfo*>(&queue), 0, nullptr,
                            static_cast<std::uint32_t>(state.device_extensions.size()), state.device_extensions.data());
  info.pNext = &enabled->features2;
  state.device = state.physical_device.createDevice(info);
  dispatch.init(state.device);

  // Entry points of the process-wide table, wrapped for the statistics.
  SetCountingActive(false);
  if (state.options.count_commands) {
    ResetCommandCounters();
    InstallCommandWrappers({&dispatch.vkBeginCommandBuffer, &dispatch.vkCmdDraw, &dispatch.vkCmdDrawIndexed,
                            &dispatch.vkCmdDrawIndirect, &dispatch.vkCmdDrawIndexedIndirect,
                            &dispatch.vkCmdDrawIndirectCount, &dispatch.vkCmdDrawIndexedIndirectCount,
                            &dispatch.vkCmdDrawMeshTasksEXT, &dispatch.vkCmdDrawMeshTasksIndirectEXT,
                            &dispatch.vkCmdDrawMeshTasksIndirectCountEXT, &dispatch.vkCmdDispatch,
                            &dispatch.vkCmdDispatchIndirect, &dispatch.vkCmdTraceRaysKHR});
    InstallShaderModuleWrapper(dispatch.vkCreateShaderModule);
    InstallBindPipelineWrapper(dispatch.vkCmdBindPipeline);
    ResetNamingTables();
    SetCountingActive(true);
  }
  ResetPipelineCount();
  InstallPipelineWrappers({&dispatch.vkCreateGraphicsPipelines, &dispatch.vkCreateComputePipelines,
                           &dispatch.vkCreateRayTracingPipelinesKHR});
  ResetDeviceMemoryTracker();
  InstallMemoryWrappers(dispatch.vkAllocateMemory, dispatch.vkFreeMemory);

  dispatch.vkGetDeviceQueue(state.device, state.queue_family, 0, &state.graphics_queue);
  if (state.features.queue_count >= 2) dispatch.vkGetDeviceQueue(state.device, state.queue_family, 1, &state.compute_queue);

  ArmDeviceLossReport(state.device, state.features.device_fault, dispatch.vkGetDeviceFaultInfoEXT);

  state.pipeline_cache = LoadPipelineCache({state.physical_device, state.device, dispatch.vkGetPhysicalDeviceProperties,
                                            dispatch.vkCreatePipelineCache, dispatch.vkGetPipelineCacheData},
                                           state.options.text);

  krhi::vulkan::DeviceDesc desc;
  desc.message_callback = &LibraryMessageCallback(state.options.validation);
  desc.instance = state.instance;
  desc.physical_device = state.physical_device;
  desc.device = state.device;
  desc.graphics_queue = state.graphics_queue;
  desc.graphics_queue_index = static_cast<std::int32_t>(state.queue_family);
  desc.compute_queue = state.compute_queue;
  desc.compute_queue_index = state.compute_queue != VK_NULL_HANDLE ? static_cast<std::int32_t>(state.queue_family) : -1;
  desc.instance_extensions = state.instance_extensions.data();
  desc.num_instance_extensions = state.instance_extensions.size();
  desc.device_extensions = state.device_extensions.data();
  desc.num_device_extensions = state.device_extensions.size();
  desc.max_timer_queries = 256;
  desc.pipeline_cache = state.pipeline_cache.cache;
  desc.buffer_device_address_supported = true;
  desc.allocator_api_version = 0x403000;
  desc.allocator_block_size = 0x1000000;
  desc.allocation_hook = &Attribute;
  desc.uniform_buffer_update_after_bind = state.features.uniform_buffer_update_after_bind;
  desc.dispatch = &dispatch;
  state.nvrhi_device = krhi::vulkan::CreateDevice(desc);
  if (!state.nvrhi_device) throw std::runtime_error("nvrhi::vulkan::createDevice failed");
  platform::MarkMilestone(platform::Milestone::Device);
  state.gpu_device = state.nvrhi_device.get();

  for (VkSemaphore& semaphore : state.acquire_semaphores) semaphore = state.device.createSemaphore({});
  for (krhi::EventQueryHandle& query : state.frame_queries) query = state.gpu_device->CreateEventQuery();
}

void ReleaseGpuObjects(VkContextState& state) {
  if (state.gpu_device != nullptr) state.gpu_device->WaitForIdle();
  if (state.device) state.device.waitIdle();
  {
    std::lock_guard lock(state.swapchain_lock);
    state.swapchain_textures.clear();
    for (VkSemaphore semaphore : state.present_semaphores) state.device.destroySemaphore(semaphore);
    state.present_semaphores.clear();
    if (state.swapchain != VK_NULL_HANDLE) {
      state.device.destroySwapchainKHR(state.swapchain);
      state.swapchain = VK_NULL_HANDLE;
    }
  }
  state.offscreen_back_buffer.reset();
  state.frame_queries[0].reset();
  state.frame_queries[1].reset();
  state.gpu_device = nullptr;
  state.nvrhi_device.reset();
  if (state.device) {
    for (VkSemaphore& semaphore : state.acquire_semaphores) {
      if (semaphore != VK_NULL_HANDLE) state.device.destroySemaphore(semaphore);
      semaphore = VK_NULL_HANDLE;
    }
    DisarmDeviceLossReport(state.device);
    auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    SavePipelineCache({state.physical_device, state.device, dispatch.vkGetPhysicalDeviceProperties,
                       dispatch.vkCreatePipelineCache, dispatch.vkGetPipelineCacheData},
                      state.pipeline_cache);
    if (state.pipeline_cache.cache != VK_NULL_HANDLE) {
      dispatch.vkDestroyPipelineCache(state.device, state.pipeline_cache.cache, nullptr);
      state.pipeline_cache.cache = VK_NULL_HANDLE;
    }
    state.device.destroy();
    state.device = nullptr;
  }
}

}  // namespace kemlin::render
