#pragma once

// The Vulkan adapter choice as a plain function of what each physical device reports, so
// the rule can be checked without a driver for every case.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::render {

struct AdapterCandidate {
  std::uint32_t api_version = 0;
  std::uint32_t device_type = 0;  // VkPhysicalDeviceType: 1 integrated, 2 discrete
  std::vector<std::string> extensions;
  std::vector<std::uint32_t> queue_flags;  // per family, VkQueueFlags
};

struct AdapterChoice {
  std::size_t device = 0;
  std::uint32_t queue_family = 0;
};

// Asks whether a family of a device can present to the surface; only asked with a surface,
// only of graphics-and-compute families, in index order until one answers true.
using PresentQuery = bool (*)(void* context, std::size_t device, std::uint32_t family);

// The device with the best score (discrete 1000, integrated 100, else 0; +10 with
// VK_EXT_mesh_shader) among those with Vulkan 1.3, VK_EXT_mutable_descriptor_type, with a
// surface VK_KHR_swapchain, and a graphics-and-compute family (that can present, with a
// surface). The first enumerated wins a tie; none when no device qualifies.
std::optional<AdapterChoice> ChooseAdapter(const std::vector<AdapterCandidate>& devices, bool surface,
                                           PresentQuery present, void* context);

inline constexpr const char* kNoAdapterText =
    "no Vulkan 1.3 device with VK_EXT_mutable_descriptor_type and a usable queue";

}  // namespace kemlin::render
