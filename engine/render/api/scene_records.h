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

}  // namespace kemlin::render
