#include "engine/world_shape/internal/camera.h"

#include <cstdint>

#include "engine/render/api/frame_constants.h"

namespace kemlin::world_shape::detail {

shader::mat4 InverseViewProjection(const float rotation[4], float fov_y, float near_m,
                                   std::uint32_t width, std::uint32_t height) {
  // The renderer's own camera view, so the splat and the frame agree on the projection.
  render::CameraPose pose;
  for (int i = 0; i < 4; ++i) pose.orientation[i] = rotation[i];
  pose.fov_y = fov_y;
  pose.near_distance = near_m;
  const auto side = [](std::uint32_t v) { return static_cast<std::int32_t>(v > 0x7FFFFFFFu ? 0x7FFFFFFFu : v); };
  render::FrameConstants view;
  render::BuildCameraView(view, pose, render::SunRecord{}, render::PackRenderSize(side(width), side(height)), 0.0f,
                          1.0f);
  shader::mat4 m{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) m.m[c][r] = view.inv_view_proj[4 * c + r];
  }
  return m;
}

}  // namespace kemlin::world_shape::detail
