#include "engine/render/internal/vk_adapter.h"

#include <gtest/gtest.h>

namespace kemlin::render {
namespace {

constexpr std::uint32_t kV13 = (1u << 22) | (3u << 12);
constexpr std::uint32_t kV12 = (1u << 22) | (2u << 12);
constexpr std::uint32_t kGraphicsCompute = 0x3;
constexpr std::uint32_t kOther = 0, kIntegrated = 1, kDiscrete = 2, kCpu = 4;

AdapterCandidate Device(std::uint32_t type, bool mesh = false, std::uint32_t version = kV13,
                        std::vector<std::uint32_t> families = {kGraphicsCompute}) {
  AdapterCandidate device;
  device.api_version = version;
  device.device_type = type;
  device.extensions = {"VK_EXT_mutable_descriptor_type", "VK_KHR_swapchain"};
  if (mesh) device.extensions.push_back("VK_EXT_mesh_shader");
  device.queue_flags = std::move(families);
  return device;
}

// Families that can present: (device, family) pairs.
struct Presenting {
  std::vector<std::pair<std::size_t, std::uint32_t>> pairs;
  std::vector<std::pair<std::size_t, std::uint32_t>> asked;
};
bool Presents(void* context, std::size_t device, std::uint32_t family) {
  auto& presenting = *static_cast<Presenting*>(context);
  presenting.asked.emplace_back(device, family);
  for (const auto& pair : presenting.pairs) {
    if (pair == std::make_pair(device, family)) return true;
  }
  return false;
}

TEST(VkAdapterTest, ScoresDevicesOfferingTheRequiredFeatures) {
  AdapterCandidate no_mutable = Device(kDiscrete);
  no_mutable.extensions = {"VK_KHR_swapchain"};
  struct Case {
    const char* name;
    std::vector<AdapterCandidate> devices;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"discrete beats integrated with mesh shaders", {Device(kIntegrated, true), Device(kDiscrete)}, 1},
      {"mesh shaders break a tie of types", {Device(kDiscrete), Device(kDiscrete, true)}, 1},
      {"the first of equal scores", {Device(kDiscrete), Device(kDiscrete)}, 0},
      {"a CPU device when it is the only one", {Device(kCpu)}, 0},
      {"a virtual device with mesh shaders beats a CPU one", {Device(kCpu), Device(kOther + 3, true)}, 1},
      {"Vulkan 1.2 never", {Device(kDiscrete, true, kV12)}, std::nullopt},
      {"1.2 skipped for a weaker 1.3", {Device(kDiscrete, true, kV12), Device(kIntegrated)}, 1},
      {"no mutable descriptors", {no_mutable}, std::nullopt},
      {"no graphics-and-compute family", {Device(kDiscrete, false, kV13, {0x1, 0x2})}, std::nullopt},
      {"no devices", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<AdapterChoice> choice = ChooseAdapter(c.devices, false, &Presents, nullptr);
    ASSERT_EQ(choice.has_value(), c.chosen.has_value()) << c.name;
    if (choice) {
      EXPECT_EQ(choice->device, *c.chosen) << c.name;
    }
  }
}

TEST(VkAdapterTest, WithASurfaceTheFamilyMustPresent) {
  std::vector<AdapterCandidate> devices = {Device(kDiscrete, false, kV13, {0x1, kGraphicsCompute, kGraphicsCompute})};
  Presenting presenting{{{0, 2}}, {}};
  std::optional<AdapterChoice> choice = ChooseAdapter(devices, true, &Presents, &presenting);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->queue_family, 2u);
  const std::vector<std::pair<std::size_t, std::uint32_t>> asked = {{0, 1}, {0, 2}};
  EXPECT_EQ(presenting.asked, asked) << "only graphics-and-compute families, in order";

  Presenting offscreen{{}, {}};
  choice = ChooseAdapter(devices, false, &Presents, &offscreen);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->queue_family, 1u);
  EXPECT_TRUE(offscreen.asked.empty()) << "no present query without a surface";

  devices[0].extensions = {"VK_EXT_mutable_descriptor_type"};
  Presenting any{{{0, 1}}, {}};
  EXPECT_FALSE(ChooseAdapter(devices, true, &Presents, &any)) << "a surface needs VK_KHR_swapchain";
  EXPECT_TRUE(ChooseAdapter(devices, false, &Presents, &any)) << "offscreen does not";
}

}  // namespace
}  // namespace kemlin::render
