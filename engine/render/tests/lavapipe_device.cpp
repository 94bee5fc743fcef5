#include "engine/render/tests/lavapipe_device.h"

#include <dlfcn.h>

#include <type_traits>
#include <vector>

namespace kemlin::render::test {
namespace {

template <class Function>
void Load(PFN_vkGetInstanceProcAddr get, VkInstance instance, const char* name, Function& out) {
  out = reinterpret_cast<Function>(get(instance, name));
}

}  // namespace

std::unique_ptr<LavapipeDevice> LavapipeDevice::Create(std::string& error) {
  std::unique_ptr<LavapipeDevice> made(new LavapipeDevice);
  made->library_ = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
  if (made->library_ == nullptr) {
    error = "no libvulkan.so.1";
    return nullptr;
  }
  LavapipeTable& t = made->table_;
  t.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(made->library_, "vkGetInstanceProcAddr"));
  if (t.vkGetInstanceProcAddr == nullptr) {
    error = "libvulkan.so.1 has no vkGetInstanceProcAddr";
    return nullptr;
  }
  PFN_vkCreateInstance create_instance = nullptr;
  Load(t.vkGetInstanceProcAddr, VK_NULL_HANDLE, "vkCreateInstance", create_instance);
  VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  application.pApplicationName = "Kemlin tests";
  application.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instance_info.pApplicationInfo = &application;
  if (create_instance == nullptr || create_instance(&instance_info, nullptr, &made->instance_) != VK_SUCCESS) {
    error = "vkCreateInstance failed";
    return nullptr;
  }
  const VkInstance instance = made->instance_;
  Load(t.vkGetInstanceProcAddr, instance, "vkDestroyInstance", t.vkDestroyInstance);
  Load(t.vkGetInstanceProcAddr, instance, "vkGetDeviceProcAddr", t.vkGetDeviceProcAddr);
  Load(t.vkGetInstanceProcAddr, instance, "vkGetPhysicalDeviceProperties", t.vkGetPhysicalDeviceProperties);
  Load(t.vkGetInstanceProcAddr, instance, "vkGetPhysicalDeviceMemoryProperties", t.vkGetPhysicalDeviceMemoryProperties);
  PFN_vkEnumeratePhysicalDevices enumerate = nullptr;
  PFN_vkGetPhysicalDeviceQueueFamilyProperties families = nullptr;
  PFN_vkCreateDevice create_device = nullptr;
  Load(t.vkGetInstanceProcAddr, instance, "vkEnumeratePhysicalDevices", enumerate);
  Load(t.vkGetInstanceProcAddr, instance, "vkGetPhysicalDeviceQueueFamilyProperties", families);
  Load(t.vkGetInstanceProcAddr, instance, "vkCreateDevice", create_device);

  std::uint32_t count = 0;
  enumerate(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  enumerate(instance, &count, devices.data());
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties{};
    t.vkGetPhysicalDeviceProperties(device, &properties);
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
      made->physical_device_ = device;
      break;
    }
  }
  if (made->physical_device_ == VK_NULL_HANDLE) {
    error = "no CPU Vulkan device (lavapipe, mesa-vulkan-drivers)";
    return nullptr;
  }
  std::uint32_t family_count = 0;
  families(made->physical_device_, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> family_properties(family_count);
  families(made->physical_device_, &family_count, family_properties.data());
  bool found = false;
  for (std::uint32_t i = 0; i < family_count && !found; ++i) {
    if ((family_properties[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
        (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
      made->queue_family_ = i;
      found = true;
    }
  }
  if (!found) {
    error = "lavapipe has no graphics-and-compute queue";
    return nullptr;
  }
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = made->queue_family_;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  // Timeline semaphores, for the fences built on them; pipeline statistics when offered.
  VkPhysicalDeviceVulkan12Features features12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  features12.timelineSemaphore = VK_TRUE;
  PFN_vkGetPhysicalDeviceFeatures get_features = nullptr;
  Load(t.vkGetInstanceProcAddr, instance, "vkGetPhysicalDeviceFeatures", get_features);
  VkPhysicalDeviceFeatures supported{};
  if (get_features != nullptr) get_features(made->physical_device_, &supported);
  VkPhysicalDeviceFeatures wanted{};
  wanted.pipelineStatisticsQuery = supported.pipelineStatisticsQuery;
  made->pipeline_statistics_ = supported.pipelineStatisticsQuery == VK_TRUE;
  device_info.pEnabledFeatures = &wanted;
  device_info.pNext = &features12;
  if (create_device(made->physical_device_, &device_info, nullptr, &made->device_) != VK_SUCCESS) {
    error = "vkCreateDevice failed on lavapipe";
    return nullptr;
  }
  const VkDevice device = made->device_;
  t.vkDestroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(t.vkGetDeviceProcAddr(device, "vkDestroyDevice"));
  t.vkGetDeviceQueue = reinterpret_cast<PFN_vkGetDeviceQueue>(t.vkGetDeviceProcAddr(device, "vkGetDeviceQueue"));
  t.vkDeviceWaitIdle = reinterpret_cast<PFN_vkDeviceWaitIdle>(t.vkGetDeviceProcAddr(device, "vkDeviceWaitIdle"));
  auto device_proc = [&](const char* name, auto& out) {
    out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(t.vkGetDeviceProcAddr(device, name));
  };
  device_proc("vkCreatePipelineCache", t.vkCreatePipelineCache);
  device_proc("vkDestroyPipelineCache", t.vkDestroyPipelineCache);
  device_proc("vkGetPipelineCacheData", t.vkGetPipelineCacheData);
  device_proc("vkAllocateMemory", t.vkAllocateMemory);
  device_proc("vkFreeMemory", t.vkFreeMemory);
  device_proc("vkMapMemory", t.vkMapMemory);
  device_proc("vkUnmapMemory", t.vkUnmapMemory);
  device_proc("vkCreateSemaphore", t.vkCreateSemaphore);
  device_proc("vkDestroySemaphore", t.vkDestroySemaphore);
  device_proc("vkQueueSubmit", t.vkQueueSubmit);
  device_proc("vkGetSemaphoreCounterValue", t.vkGetSemaphoreCounterValue);
  device_proc("vkWaitSemaphores", t.vkWaitSemaphores);
  device_proc("vkCreateShaderModule", t.vkCreateShaderModule);
  device_proc("vkDestroyShaderModule", t.vkDestroyShaderModule);
  device_proc("vkCreatePipelineLayout", t.vkCreatePipelineLayout);
  device_proc("vkDestroyPipelineLayout", t.vkDestroyPipelineLayout);
  device_proc("vkCreateComputePipelines", t.vkCreateComputePipelines);
  device_proc("vkDestroyPipeline", t.vkDestroyPipeline);
  device_proc("vkCreateCommandPool", t.vkCreateCommandPool);
  device_proc("vkDestroyCommandPool", t.vkDestroyCommandPool);
  device_proc("vkAllocateCommandBuffers", t.vkAllocateCommandBuffers);
  device_proc("vkBeginCommandBuffer", t.vkBeginCommandBuffer);
  device_proc("vkEndCommandBuffer", t.vkEndCommandBuffer);
  device_proc("vkCmdBindPipeline", t.vkCmdBindPipeline);
  device_proc("vkCmdDispatch", t.vkCmdDispatch);
  device_proc("vkQueueWaitIdle", t.vkQueueWaitIdle);
  device_proc("vkCreateBuffer", t.vkCreateBuffer);
  device_proc("vkDestroyBuffer", t.vkDestroyBuffer);
  device_proc("vkGetBufferMemoryRequirements", t.vkGetBufferMemoryRequirements);
  device_proc("vkBindBufferMemory", t.vkBindBufferMemory);
  device_proc("vkCreateDescriptorSetLayout", t.vkCreateDescriptorSetLayout);
  device_proc("vkDestroyDescriptorSetLayout", t.vkDestroyDescriptorSetLayout);
  device_proc("vkCreateDescriptorPool", t.vkCreateDescriptorPool);
  device_proc("vkDestroyDescriptorPool", t.vkDestroyDescriptorPool);
  device_proc("vkAllocateDescriptorSets", t.vkAllocateDescriptorSets);
  device_proc("vkUpdateDescriptorSets", t.vkUpdateDescriptorSets);
  device_proc("vkCmdBindDescriptorSets", t.vkCmdBindDescriptorSets);
  t.vkGetDeviceQueue(device, made->queue_family_, 0, &made->queue_);
  return made;
}

LavapipeDevice::~LavapipeDevice() {
  if (device_ != VK_NULL_HANDLE) {
    table_.vkDeviceWaitIdle(device_);
    table_.vkDestroyDevice(device_, nullptr);
  }
  if (instance_ != VK_NULL_HANDLE) table_.vkDestroyInstance(instance_, nullptr);
  if (library_ != nullptr) ::dlclose(library_);
}

}  // namespace kemlin::render::test
