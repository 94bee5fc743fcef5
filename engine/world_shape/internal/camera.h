#pragma once

// The camera matrix the depth splat works from: reverse depth with an infinite far plane
// (depth = near / distance, 0 at infinity, which is also "nothing drawn"), the camera
// looking along its local -z with y up.

#include <cstdint>

#include "engine/world_shape/shaders/shape_common.h"

namespace kemlin::world_shape::detail {

// Maps (clip x, clip y, depth, 1), a row vector, to a camera-relative homogeneous position
// (divide by w). `rotation` is a unit quaternion x, y, z, w; the aspect is width / height,
// each side taken as at least 1.
shader::mat4 InverseViewProjection(const float rotation[4], float fov_y, float near_m,
                                   std::uint32_t width, std::uint32_t height);

}  // namespace kemlin::world_shape::detail
