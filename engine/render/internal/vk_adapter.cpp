#include "engine/render/internal/vk_adapter.h"

#include <algorithm>

namespace kemlin::render {
namespace {

constexpr std::uint32_t kVulkan13 = (1u << 22) | (3u << 12);
constexpr std::uint32_t kGraphicsAndCompute = 0x1 | 0x2;
constexpr std::uint32_t kIntegratedGpu = 1;
constexpr std::uint32_t kDiscreteGpu = 2;

bool Lists(const AdapterCandidate& device, const char* name) {
  return std::find(device.extensions.begin(), device.extensions.end(), name) != device.extensions.end();
}

}  // namespace

std::optional<AdapterChoice> ChooseAdapter(const std::vector<AdapterCandidate>& devices, bool surface,
                                           PresentQuery present, void* context) {
  std::optional<AdapterChoice> choice;
  int best = -1;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const AdapterCandidate& device = devices[i];
    if (device.api_version < kVulkan13) continue;
    if (!Lists(device, "VK_EXT_mutable_descriptor_type")) continue;
    if (surface && !Lists(device, "VK_KHR_swapchain")) continue;
    std::optional<std::uint32_t> family;
    for (std::uint32_t f = 0; f < device.queue_flags.size(); ++f) {
      if ((device.queue_flags[f] & kGraphicsAndCompute) != kGraphicsAndCompute) continue;
      if (surface && !present(context, i, f)) continue;
      family = f;
      break;
    }
    if (!family) continue;
    int score = device.device_type == kDiscreteGpu ? 1000 : device.device_type == kIntegratedGpu ? 100 : 0;
    if (Lists(device, "VK_EXT_mesh_shader")) score += 10;
    if (score > best) {
      best = score;
      choice = AdapterChoice{i, *family};
    }
  }
  return choice;
}

}  // namespace kemlin::render
