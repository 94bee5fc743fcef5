// The Vulkan context up to the adapter choice: loader, instance (with the validation layer
// and its messenger when asked), surface and physical device. Every Vulkan call goes
// through Vulkan-Hpp's process-wide dynamic dispatcher, which is why one context at a
// time may live.

#define VK_USE_PLATFORM_XLIB_KHR
#define VK_USE_PLATFORM_WAYLAND_KHR
#include "engine/render/internal/vk_context_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/render/internal/vk_adapter.h"
#include "engine/render/internal/vk_diagnostics.h"

VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace kemlin::render {

VkContextState::VkContextState() { TakeOneContextGuard(); }

VkContextState::~VkContextState() {
  ReleaseGpuObjects(*this);
  if (instance) {
    if (surface) instance.destroySurfaceKHR(surface);
    if (messenger) instance.destroyDebugUtilsMessengerEXT(messenger);
    instance.destroy();
  }
  loader.reset();
  ReleaseOneContextGuard();
}

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

bool Listed(const std::vector<vk::ExtensionProperties>& listed, const char* name) {
  for (const vk::ExtensionProperties& extension : listed) {
    if (std::strcmp(extension.extensionName, name) == 0) return true;
  }
  return false;
}

bool EnableIfListed(const std::vector<vk::ExtensionProperties>& listed, VkContextState& state, const char* name) {
  if (!Listed(listed, name)) return false;
  state.instance_extensions.push_back(name);
  return true;
}

const char* SurfaceExtension(std::uint32_t system) {
  switch (system) {
    case 1: return "VK_KHR_win32_surface";
    case 2: return "VK_KHR_xlib_surface";
    case 3: return "VK_KHR_wayland_surface";
    default: return nullptr;
  }
}

void CreateInstance(VkContextState& state) {
  state.loader = std::make_unique<vk::DynamicLoader>();
  auto get_proc = state.loader->getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
  if (get_proc == nullptr) throw std::runtime_error("no Vulkan loader (libvulkan) found");
  VULKAN_HPP_DEFAULT_DISPATCHER.init(get_proc);

  const std::vector<vk::ExtensionProperties> listed = vk::enumerateInstanceExtensionProperties();
  const std::uint32_t system = state.options.window.system;
  if (system != 0) {
    if (!EnableIfListed(listed, state, "VK_KHR_surface")) throw std::runtime_error("VK_KHR_surface not supported");
    state.swapchain_colorspace = EnableIfListed(listed, state, "VK_EXT_swapchain_colorspace");
    const char* surface = SurfaceExtension(system);
    if (surface == nullptr || !EnableIfListed(listed, state, surface)) {
      throw std::runtime_error(std::string(surface != nullptr ? surface : "a surface extension") + " not supported");
    }
  }

  static const VkBool32 kOn = VK_TRUE;
  static const LayerSetting kLayerSettings[] = {
      {kValidationLayer, "validate_core", kLayerSettingTypeBool32, 1, &kOn},
      {kValidationLayer, "validate_sync", kLayerSettingTypeBool32, 1, &kOn},
      {kValidationLayer, "gpuav_enable", kLayerSettingTypeBool32, 1, &kOn},
  };
  const LayerSettingsCreateInfo layer_settings{kLayerSettingsCreateInfoType, nullptr, 3, kLayerSettings};
  std::vector<const char*> layers;
  bool debug_utils = false;
  if (state.options.validation) {
    const std::vector<vk::LayerProperties> listed_layers = vk::enumerateInstanceLayerProperties();
    bool found = false;
    for (const vk::LayerProperties& layer : listed_layers) found = found || std::strcmp(layer.layerName, kValidationLayer) == 0;
    if (found) {
      layers.push_back(kValidationLayer);
      // The layer brings the settings extension itself; the loader does not list it.
      state.instance_extensions.push_back("VK_EXT_layer_settings");
      debug_utils = EnableIfListed(listed, state, "VK_EXT_debug_utils");
    } else if (std::getenv("KEMLIN_GPU_VALIDATION") != nullptr) {
      throw std::runtime_error("validation requested: no VK_LAYER_KHRONOS_validation");
    } else {
      PrintLine("vulkan: no VK_LAYER_KHRONOS_validation (install the Vulkan SDK); NVRHI validation only");
    }
  }

  const vk::ApplicationInfo application("Kemlin", 1, "Kemlin", 1, VK_API_VERSION_1_3);
  vk::InstanceCreateInfo create({}, &application, layers, state.instance_extensions);
  if (!layers.empty()) create.pNext = &layer_settings;
  state.instance = vk::createInstance(create);
  VULKAN_HPP_DEFAULT_DISPATCHER.init(state.instance);

  if (debug_utils) {
    using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    using Type = vk::DebugUtilsMessageTypeFlagBitsEXT;
    const vk::DebugUtilsMessengerCreateInfoEXT messenger({}, Severity::eWarning | Severity::eError,
                                                         Type::eGeneral | Type::eValidation | Type::ePerformance,
                                                         &OnValidationMessage);
    state.messenger = state.instance.createDebugUtilsMessengerEXT(messenger);
  }
}

void CreateSurface(VkContextState& state) {
  const NativeWindow& window = state.options.window;
  if (window.system == 0) return;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkResult result = VK_ERROR_EXTENSION_NOT_PRESENT;
  const VkInstance instance = state.instance;
  if (window.system == 2) {
    auto create = reinterpret_cast<PFN_vkCreateXlibSurfaceKHR>(
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr(instance, "vkCreateXlibSurfaceKHR"));
    if (create != nullptr) {
      VkXlibSurfaceCreateInfoKHR info{};
      info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
      info.dpy = reinterpret_cast<Display*>(window.connection);
      info.window = static_cast<Window>(window.window);
      result = create(instance, &info, nullptr, &surface);
    }
  } else if (window.system == 3) {
    auto create = reinterpret_cast<PFN_vkCreateWaylandSurfaceKHR>(
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr(instance, "vkCreateWaylandSurfaceKHR"));
    if (create != nullptr) {
      VkWaylandSurfaceCreateInfoKHR info{};
      info.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
      info.display = reinterpret_cast<wl_display*>(window.connection);
      info.surface = reinterpret_cast<wl_surface*>(window.window);
      result = create(instance, &info, nullptr, &surface);
    }
  }
  if (result != VK_SUCCESS) {
    throw std::runtime_error("vkCreate*SurfaceKHR failed: VkResult " + std::to_string(static_cast<int>(result)));
  }
  state.surface = surface;
}

struct PresentContext {
  const std::vector<vk::PhysicalDevice>* devices;
  vk::SurfaceKHR surface;
};

bool CanPresent(void* context, std::size_t device, std::uint32_t family) {
  const auto& present = *static_cast<const PresentContext*>(context);
  return (*present.devices)[device].getSurfaceSupportKHR(family, present.surface) == VK_TRUE;
}

void PickPhysicalDevice(VkContextState& state) {
  const std::vector<vk::PhysicalDevice> devices = state.instance.enumeratePhysicalDevices();
  std::vector<AdapterCandidate> candidates;
  for (const vk::PhysicalDevice& device : devices) {
    const vk::PhysicalDeviceProperties properties = device.getProperties();
    AdapterCandidate candidate;
    candidate.api_version = properties.apiVersion;
    candidate.device_type = static_cast<std::uint32_t>(properties.deviceType);
    // A device below 1.3 is skipped before its extensions are asked for.
    if (candidate.api_version >= VK_API_VERSION_1_3) {
      for (const vk::ExtensionProperties& extension : device.enumerateDeviceExtensionProperties()) {
        candidate.extensions.emplace_back(extension.extensionName.data());
      }
      for (const vk::QueueFamilyProperties& family : device.getQueueFamilyProperties()) {
        candidate.queue_flags.push_back(static_cast<std::uint32_t>(family.queueFlags));
      }
    }
    candidates.push_back(std::move(candidate));
  }
  PresentContext present{&devices, state.surface};
  const std::optional<AdapterChoice> choice =
      ChooseAdapter(candidates, static_cast<bool>(state.surface), &CanPresent, &present);
  if (!choice) throw std::runtime_error(kNoAdapterText);

  const vk::PhysicalDevice device = devices[choice->device];
  state.physical_device = device;
  state.queue_family = choice->queue_family;
  const auto chain = device.getProperties2<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceDriverProperties>();
  const vk::PhysicalDeviceProperties& properties = chain.get<vk::PhysicalDeviceProperties2>().properties;
  const vk::PhysicalDeviceDriverProperties& driver = chain.get<vk::PhysicalDeviceDriverProperties>();
  state.adapter_name = properties.deviceName.data();
  state.driver_description = driver.driverName.data();
  if (driver.driverInfo[0] != '\0') state.driver_description += std::string(" ") + driver.driverInfo.data();
  state.vendor_id = properties.vendorID;
  state.discrete = properties.deviceType == vk::PhysicalDeviceType::eDiscreteGpu;
  const vk::PhysicalDeviceMemoryProperties memory = device.getMemoryProperties();
  for (std::uint32_t heap = 0; heap < memory.memoryHeapCount; ++heap) {
    const vk::MemoryHeap& entry = memory.memoryHeaps[heap];
    if ((entry.flags & vk::MemoryHeapFlagBits::eDeviceLocal) && entry.size > state.device_local_bytes) {
      state.device_local_bytes = entry.size;
      state.device_local_heap = heap;
    }
  }
  state.memory_budget_supported = Listed(device.enumerateDeviceExtensionProperties(), "VK_EXT_memory_budget");
}

// The bindings' errors read "<call>: <VkResult as a signed number>".
std::string ErrorText(const vk::SystemError& error) {
  std::string call = error.what();
  const std::size_t colon = call.find(": ");
  if (colon != std::string::npos) call.resize(colon);
  return call + ": " + std::to_string(error.code().value());
}

}  // namespace

std::unique_ptr<GpuContext> CreateVkContext(const GpuContextDesc& desc, std::string* error) {
  auto state = std::make_unique<VkContextState>();
  state->options = desc;
  state->swapchain_extent = {static_cast<std::uint32_t>(std::max(desc.width, 0)),
                             static_cast<std::uint32_t>(std::max(desc.height, 0))};
  try {
    CreateInstance(*state);
    CreateSurface(*state);
    PickPhysicalDevice(*state);
    CreateDevice(*state);
    if (state->surface) {
      CreateSwapchain(*state);
    } else {
      CreateOffscreenBackBuffer(*state);
    }
    return MakeVkContext(std::move(state));
  } catch (const vk::SystemError& failure) {
    if (error != nullptr) *error = ErrorText(failure);
  } catch (const std::exception& failure) {
    if (error != nullptr) *error = failure.what();
  }
  return nullptr;
}

}  // namespace kemlin::render
