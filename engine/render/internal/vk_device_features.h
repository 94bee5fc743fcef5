#pragma once

// Which device extensions and features the Vulkan device gets, as a pure function of what
// the physical device lists and supports: a required core that fails creation one feature
// at a time, and optional groups that switch a capability off quietly.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kemlin::render {

struct DeviceFeatureInput {
  std::vector<std::string> extensions;          // listed by the device
  std::map<std::string, std::uint32_t> supported;  // feature member name -> value the query gave
  bool surface = false;
  std::uint32_t family_queue_count = 1;
};

struct DeviceFeatureChoice {
  std::vector<std::string> extensions;  // enabled, in order
  std::map<std::string, bool> enabled;  // every feature member turned on
  // The feature structures of the query chain and of the enabled chain, in order.
  std::vector<std::string> query_chain;
  std::vector<std::string> enabled_chain;
  bool mesh_shaders = false;
  bool ray_tracing = false;
  bool pipeline_statistics = false;
  bool mesh_shader_queries = false;
  bool device_fault = false;
  bool low_latency_swapchain = false;
  bool present_wait = false;
  bool uniform_buffer_update_after_bind = false;
  std::uint32_t queue_count = 1;  // queues asked of the family: 1 or 2
};

// The query chain for the listed extensions: what the feature query must ask.
std::vector<std::string> FeatureQueryChain(const DeviceFeatureInput& input);

// The choice; "missing Vulkan feature <member>" for the first required feature the device
// lacks.
struct DeviceFeatureResult {
  std::optional<DeviceFeatureChoice> choice;
  std::string error;
};
DeviceFeatureResult ChooseDeviceFeatures(const DeviceFeatureInput& input);

}  // namespace kemlin::render
