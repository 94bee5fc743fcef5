#include "engine/world_shape/internal/camera.h"

#include <algorithm>
#include <cmath>

namespace kemlin::world_shape::detail {

shader::mat4 InverseViewProjection(const float rotation[4], float fov_y, float near_m,
                                   std::uint32_t width, std::uint32_t height) {
  const double x = rotation[0], y = rotation[1], z = rotation[2], w = rotation[3];
  // Columns are the camera's right, up and backward axes in world space.
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  const double aspect = static_cast<double>(std::max<std::uint32_t>(width, 1)) /
                        static_cast<double>(std::max<std::uint32_t>(height, 1));
  const double t = std::tan(static_cast<double>(fov_y) * 0.5);  // 1 / focal length
  shader::mat4 m{};
  for (int c = 0; c < 3; ++c) {
    m.m[0][c] = static_cast<float>(aspect * t * r[c][0]);
    m.m[1][c] = static_cast<float>(t * r[c][1]);
    m.m[3][c] = static_cast<float>(-r[c][2]);
  }
  m.m[2][3] = static_cast<float>(1.0 / static_cast<double>(near_m));
  return m;
}

}  // namespace kemlin::world_shape::detail
