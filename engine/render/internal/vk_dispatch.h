#pragma once

// Vulkan-Hpp as the Vulkan sources use it: exceptions on, every call through the
// process-wide dynamic dispatcher. Internal only: the header is heavy.

#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#define VULKAN_HPP_NO_SPACESHIP_OPERATOR
#include <vulkan/vulkan.hpp>

namespace kemlin::render {

// VK_EXT_layer_settings, which the validation layer provides and Debian's headers
// predate; the values are the extension's own.
inline constexpr VkStructureType kLayerSettingsCreateInfoType = static_cast<VkStructureType>(1000496000);
inline constexpr std::uint32_t kLayerSettingTypeBool32 = 0;

struct LayerSetting {
  const char* layer_name;
  const char* setting_name;
  std::uint32_t type;
  std::uint32_t value_count;
  const void* values;
};

struct LayerSettingsCreateInfo {
  VkStructureType type = kLayerSettingsCreateInfoType;
  const void* next = nullptr;
  std::uint32_t setting_count = 0;
  const LayerSetting* settings = nullptr;
};

}  // namespace kemlin::render
