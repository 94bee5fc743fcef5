#pragma once

// What the renderer hands the callbacks modules add to its passes (visibility resolvers,
// shadow casters). Modules see only the name (api/records.h); the renderer's own code
// reads the members.

#include <cstdint>

namespace krhi {
class ICommandList;
}

namespace kemlin::render {

// The material resolve's inputs: bindless indices (0 when the resource is not bound) and
// the sizes the resolvers need.
struct VisibilityInputs {
  std::uint64_t vis_buffer = 0;
  std::uint64_t hdr_out = 0;
  std::uint64_t ambient_occlusion = 0;
  std::uint32_t ao_width = 0;
  std::uint32_t ao_height = 0;
  std::uint64_t indirect_diffuse = 0;
  std::uint64_t reflections = 0;
  std::uint64_t subsurface_diffuse = 0;      // write
  std::uint64_t subsurface_params = 0;       // write
  std::uint64_t guide_diffuse_albedo = 0;    // write
  std::uint64_t guide_specular_albedo = 0;   // write
  std::uint64_t guide_normal_roughness = 0;  // write
  std::uint64_t ray_indirect_diffuse = 0;    // write
  std::uint64_t material_tiles = 0;
  std::uint32_t width = 0;  // the visibility target's size
  std::uint32_t height = 0;
  std::uint64_t contact_shadows = 0;
  std::uint64_t surface_motion = 0;  // write
  std::uint64_t reactive_mask = 0;   // write
};

struct PassContext {
  krhi::ICommandList* list = nullptr;  // the pass's command list
  VisibilityInputs visibility;         // blank outside the material resolve
};

}  // namespace kemlin::render
