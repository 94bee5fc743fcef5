#include "engine/render/api/frame_constants.h"

#include <cmath>
#include <cstring>

#include "engine/math/api/maths.h"
#include "engine/render/api/frame_view.h"

namespace kemlin::render {
namespace {

// General 4x4 inverse by cofactors, column-major like the record.
void Invert(const float m[16], float out[16]) {
  float inv[16];
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  for (int i = 0; i < 16; ++i) out[i] = inv[i] / det;
}

float At(const float m[16], int row, int column) { return m[4 * column + row]; }

void Plane(float out[4], const float a[4], const float b[4], float sign) {
  float plane[4];
  for (int i = 0; i < 4; ++i) plane[i] = a[i] + sign * b[i];
  const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
  if (length == 0.0f) {
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    return;
  }
  for (int i = 0; i < 4; ++i) out[i] = plane[i] / length;
}

}  // namespace

FrameConstants& BuildCameraView(FrameConstants& out, const CameraPose& pose, const SunRecord& sun,
                                std::uint64_t render_size, float time_s, float exposure) {
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(render_size));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(render_size >> 32));
  const float width = low >= 2 ? static_cast<float>(low) : 1.0f;
  const float height = high >= 2 ? static_cast<float>(high) : 1.0f;
  const float aspect = width / height;

  float x = pose.orientation[0], y = pose.orientation[1], z = pose.orientation[2], w = pose.orientation[3];
  const float length = std::sqrt(x * x + y * y + z * z + w * w);
  if (length == 0.0f) {
    x = y = z = 0.0f;
    w = 1.0f;
  } else {
    x /= length;
    y /= length;
    z /= length;
    w /= length;
  }
  const float right[3] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
  const float up[3] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
  const float back[3] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};

  const float f = 1.0f / static_cast<float>(math::Tan(static_cast<double>(pose.fov_y) / 2.0));
  const float n = pose.near_distance;

  FrameConstants result;
  float* m = result.view_proj;
  for (int c = 0; c < 3; ++c) {
    m[4 * c + 0] = f / aspect * right[c];
    m[4 * c + 1] = f * up[c];
    m[4 * c + 2] = 0.0f;
    m[4 * c + 3] = -back[c];
  }
  m[12] = 0.0f;
  m[13] = 0.0f;
  m[14] = n;
  m[15] = 0.0f;
  Invert(result.view_proj, result.inv_view_proj);

  float rows[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) rows[r][c] = At(m, r, c);
  }
  Plane(result.frustum[0], rows[3], rows[0], 1.0f);
  Plane(result.frustum[1], rows[3], rows[0], -1.0f);
  Plane(result.frustum[2], rows[3], rows[1], 1.0f);
  Plane(result.frustum[3], rows[3], rows[1], -1.0f);
  Plane(result.frustum[4], rows[3], rows[2], -1.0f);
  const float zero[4] = {};
  Plane(result.frustum[5], rows[2], zero, 1.0f);

  for (int axis = 0; axis < 3; ++axis) {
    const double position = pose.position[axis];
    const float hi = static_cast<float>(position);
    result.camera_pos_hi[axis] = hi;
    result.camera_pos_lo[axis] = static_cast<float>(position - static_cast<double>(hi));
  }
  result.time_s = time_s;
  result.prev_time_s = time_s;
  result.exposure = exposure;
  for (int i = 0; i < 3; ++i) {
    result.sun_dir[i] = sun.direction[i];
    result.sun_radiance[i] = sun.radiance[i];
  }
  result.sun_angular_radius = sun.angular_radius;
  result.viewport_size[0] = width;
  result.viewport_size[1] = height;
  result.inv_viewport_size[0] = 1.0f / width;
  result.inv_viewport_size[1] = 1.0f / height;
  std::memcpy(result.prev_view_proj, result.view_proj, sizeof(result.view_proj));
  out = result;
  return out;
}

FrameConstants& BuildCameraView(FrameConstants& out, const FrameView& view, const SunRecord& sun,
                                std::uint64_t render_size, float time_s, float exposure) {
  CameraPose pose;
  for (int axis = 0; axis < 3; ++axis) pose.position[axis] = view.position[axis];
  for (int i = 0; i < 4; ++i) pose.orientation[i] = view.rotation[i];
  pose.fov_y = view.vertical_fov;
  pose.near_distance = view.near_plane;
  return BuildCameraView(out, pose, sun, render_size, time_s, exposure);
}

FrameConstants& ApplyPreviousView(FrameConstants& out, const FrameConstants& current, const FrameConstants& previous) {
  // Copy first: `out` may be either argument.
  const FrameConstants prev = previous;
  out = current;
  if (prev.view_proj[11] == 0.0f && prev.view_proj[15] == 0.0f) return out;
  double d[3];
  for (int axis = 0; axis < 3; ++axis) {
    d[axis] = (static_cast<double>(out.camera_pos_hi[axis]) - static_cast<double>(prev.camera_pos_hi[axis])) +
              static_cast<double>(out.camera_pos_lo[axis] - prev.camera_pos_lo[axis]);
  }
  std::memcpy(out.prev_view_proj, prev.view_proj, 12 * sizeof(float));
  for (int r = 0; r < 4; ++r) {
    const double moved = static_cast<double>(prev.view_proj[r]) * d[0] + static_cast<double>(prev.view_proj[4 + r]) * d[1] +
                         static_cast<double>(prev.view_proj[8 + r]) * d[2] + static_cast<double>(prev.view_proj[12 + r]);
    out.prev_view_proj[12 + r] = static_cast<float>(moved);
  }
  out.prev_time_s = prev.time_s;
  return out;
}

void ApplyJitter(FrameConstants& constants, float jx, float jy) {
  float* m = constants.view_proj;
  for (int c = 0; c < 4; ++c) {
    m[4 * c + 0] += m[4 * c + 3] * jx;
    m[4 * c + 1] += m[4 * c + 3] * jy;
  }
  float* inv = constants.inv_view_proj;
  for (int k = 0; k < 4; ++k) inv[12 + k] -= jx * inv[k] + jy * inv[4 + k];
}

}  // namespace kemlin::render
