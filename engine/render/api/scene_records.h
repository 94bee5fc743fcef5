#pragma once

// What modules hand the GPU scene when they place instances, and the render-world
// singletons the scene shares with the shadow and sway producers.

#include <cstdint>
#include <vector>

namespace kemlin::render {

struct InstanceDesc {
  double position[3] = {};
  float rotation[4] = {0, 0, 0, 1};  // unit quaternion x, y, z, w
  float scale = 1.0f;
  std::uint32_t material = 0;
  float fade_center[3] = {};
  float fade_start = 0.0f;  // 0 or less: the instance does not fade
  float fade_width = 0.0f;  // negative counts as 0
};

// The virtual-texture members of the scene constants (48 bytes, as the shaders read them).
struct VirtualTextureDesc {
  std::uint64_t rows = 0;      // read index of the virtual-texture table (low word)
  std::uint64_t feedback = 0;  // write index of the feedback buffer (low word)
  std::uint32_t physical[4] = {};
  std::uint32_t feedback_mask = 0;
  std::uint32_t frame = 0;
  std::uint32_t tile_shift = 3;
  std::uint32_t flags = 0;
};
static_assert(sizeof(VirtualTextureDesc) == 48);

// One part of an assembly: a mesh placed in the assembly's frame.
struct AssemblyPartDesc {
  std::uint32_t first_meshlet = 0;
  std::uint32_t meshlet_count = 0;
  float position[3] = {};
  float rotation[4] = {0, 0, 0, 1};
  float scale = 1.0f;
  std::uint32_t material_offset = 0;
};
struct AssemblyDesc {
  const AssemblyPartDesc* parts = nullptr;
  std::uint64_t part_count = 0;
  std::uint32_t proxy_first_meshlet = 0;
  std::uint32_t proxy_meshlet_count = 0;  // 0: no proxy
  float proxy_error = 0.0f;
  std::uint32_t proxy_material_offset = 0;
};

// A world-space bounding sphere of an instance.
struct WorldSphere {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  float radius = 0.0f;
  bool operator==(const WorldSphere&) const = default;
};

// Registered by the shadows module, which reads and empties the list once a frame; the
// scene only appends the spheres whose shadows changed.
struct ShadowInvalidations {
  std::vector<WorldSphere> spheres;
};

// Set by the trees module once it publishes per-instance sway data.
struct SwayPublished {};

// The sway data's GPU layouts, one `InstanceSway` per instance slot.
struct InstanceSway {
  float wind[2] = {};        // world x and z of the wind velocity, m/s
  float gust = 0.0f;
  std::uint32_t rig = 0;     // low 24 bits: first bone + 1 (0: none); high 8: bone count
  float max_offset = 0.0f;   // in the mesh's own units
  float trunk_flex = 0.0f;
  float phase = 0.0f;        // radians
  float flutter = 0.0f;
};
static_assert(sizeof(InstanceSway) == 32);
struct SwayBone {
  float pivot[3] = {};
  std::uint32_t parent = 0;  // not below the bone count: the chain ends
  float axis[3] = {};
  float flex = 0.0f;
  float frequency = 0.0f;    // radians per second
  float phase = 0.0f;
  float padding[2] = {};
};
static_assert(sizeof(SwayBone) == 48);
struct SwayLook {
  float full_wind_mps = 0.0f;
  float gust_base = 0.0f;
  float gust_gain = 0.0f;
  float breath = 0.0f;
  float breath_rate = 0.0f;
  float bob = 0.0f;
  float bob_rate = 0.0f;
  float bob_phase = 0.0f;
  float flutter_rate = 0.0f;
  float flutter_wind = 0.0f;
  float flutter_base = 0.0f;
  float flutter_gain = 0.0f;
};
static_assert(sizeof(SwayLook) == 48);

}  // namespace kemlin::render
