#pragma once

// How a bound compute pipeline binds its textures, constants and samplers: passes that do
// not use the bindless heap hand the renderer texture lists and a small constants block.

#include <array>
#include <cstdint>

namespace kemlin::render {

struct BoundPipelineDesc {
  std::uint32_t texture_space = 0;  // descriptor set of the texture bindings
  std::uint32_t first_texture_slot =
      0;  // inputs and outputs both start here (their own register classes)
  std::int32_t input_count = 0;
  std::uint32_t output_count = 0;
  std::uint32_t constants_space = 1;
  std::uint32_t constants_slot = 0;
  std::uint32_t constants_size = 0;  // bytes; 0 = no constants
  std::uint32_t first_sampler_slot = 0;
  const std::uint8_t* sampler_kinds = nullptr;  // one sampler per byte: 1 linear, else point
  std::uint64_t sampler_kind_count = 0;
  // Shader resource, sampler, constant buffer and unordered access offsets of the Vulkan
  // bindings.
  std::array<std::uint32_t, 4> vulkan_offsets{};
  const char* entry_point = nullptr;  // required
};

}  // namespace kemlin::render
