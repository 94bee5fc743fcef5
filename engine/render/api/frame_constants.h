#pragma once

// The 400-byte constant record that describes a view to the GPU (std140 layout of the
// shaders' FrameConstants), and the routines that fill it from a camera pose.

#include <cstddef>
#include <cstdint>

namespace kemlin::render {

struct FrameView;

// Matrices are stored column after column: element (row r, column c) at index 4c + r.
struct FrameConstants {
  float view_proj[16] = {};
  float inv_view_proj[16] = {};
  float frustum[6][4] = {};  // left, right, bottom, top, near, far
  float camera_pos_hi[3] = {};
  float time_s = 0.0f;
  float camera_pos_lo[3] = {};
  float exposure = 1.0f;
  float sun_dir[3] = {};
  float sun_angular_radius = 0.00465f;
  float sun_radiance[3] = {};
  std::uint32_t frame_index = 0;
  float viewport_size[2] = {};
  float inv_viewport_size[2] = {};
  std::uint32_t sky_lighting[2] = {};
  std::uint32_t lighting[2] = {};
  float prev_view_proj[16] = {};
  float prev_time_s = 0.0f;
  std::uint32_t motion_pad0 = 0;
  std::uint32_t motion_pad1 = 0;
  std::uint32_t motion_pad2 = 0;
};
static_assert(sizeof(FrameConstants) == 400);
static_assert(offsetof(FrameConstants, inv_view_proj) == 64);
static_assert(offsetof(FrameConstants, frustum) == 128);
static_assert(offsetof(FrameConstants, camera_pos_hi) == 224);
static_assert(offsetof(FrameConstants, time_s) == 236);
static_assert(offsetof(FrameConstants, camera_pos_lo) == 240);
static_assert(offsetof(FrameConstants, exposure) == 252);
static_assert(offsetof(FrameConstants, sun_dir) == 256);
static_assert(offsetof(FrameConstants, sun_angular_radius) == 268);
static_assert(offsetof(FrameConstants, sun_radiance) == 272);
static_assert(offsetof(FrameConstants, frame_index) == 284);
static_assert(offsetof(FrameConstants, viewport_size) == 288);
static_assert(offsetof(FrameConstants, inv_viewport_size) == 296);
static_assert(offsetof(FrameConstants, sky_lighting) == 304);
static_assert(offsetof(FrameConstants, lighting) == 312);
static_assert(offsetof(FrameConstants, prev_view_proj) == 320);
static_assert(offsetof(FrameConstants, prev_time_s) == 384);
static_assert(offsetof(FrameConstants, motion_pad0) == 388);

// Sun and sky light as the sky passes leave them (structured-buffer layout).
struct SkyLighting {
  float sun_irradiance[4] = {};
  float sky_up[4] = {};
  float sky_horizon[4] = {};
  float sh[9][4] = {};  // nine spherical-harmonic coefficients
  std::uint32_t flags = 0;
  std::uint32_t padding[3] = {};
};
static_assert(sizeof(SkyLighting) == 208);
static_assert(offsetof(SkyLighting, sh) == 48);
static_assert(offsetof(SkyLighting, flags) == 192);

// {bindless index, 0}: where a shared lighting input lives in the bindless heap.
struct IndexPair {
  std::uint32_t index = 0;
  std::uint32_t zero = 0;
};

// Where the frame's shared lighting inputs live (constant-buffer layout).
struct FrameLighting {
  std::uint32_t flags = 0;
  std::uint32_t shadow_level = 0;
  IndexPair shadow_atlas, shadow_constants, ambient_occlusion, shadow_page_table, shadow_atlas_uav, surface_weather,
      weather_occlusion, sky_specular;
  std::uint32_t sky_specular_mips = 0;
  std::uint32_t sway_instances = 0;
  IndexPair local_lights, light_grid, light_grid_constants, instance_sway, cloud_shadow, reflection_probes;
  float cloud_shadow_map[4] = {};
  float cloud_shadow_light[4] = {};
  IndexPair decals, decal_grid, decal_constants, sway_bones, local_shadow_mask, local_shadow_atlas, probe_gi_constants,
      probe_irradiance, probe_visibility, probe_states;
  std::uint32_t local_shadow_tile = 0;
  std::uint32_t local_shadow_padding = 0;
  IndexPair sway_look, surface_look, surface_look_padding;
};
static_assert(sizeof(FrameLighting) == 272);
static_assert(offsetof(FrameLighting, sky_specular_mips) == 72);
static_assert(offsetof(FrameLighting, local_lights) == 80);
static_assert(offsetof(FrameLighting, cloud_shadow_map) == 128);
static_assert(offsetof(FrameLighting, decals) == 160);
static_assert(offsetof(FrameLighting, local_shadow_tile) == 240);
static_assert(offsetof(FrameLighting, sway_look) == 248);
static_assert(offsetof(FrameLighting, surface_look) == 256);

// The leading members of any view record: world position (metres), orientation quaternion
// (x, y, z, w; need not be normalised), full vertical field of view (radians) and the near
// distance (metres, above 0).
struct CameraPose {
  double position[3] = {};
  float orientation[4] = {0, 0, 0, 1};
  float fov_y = 1.0f;
  float near_distance = 0.1f;
};

// Direction, radiance (r, g, b) and the disc's angular radius.
struct SunRecord {
  float direction[3] = {0, 1, 0};
  float radiance[3] = {20, 20, 20};
  float angular_radius = 0.00465f;
};
static_assert(sizeof(SunRecord) == 28);

// Width in the low half, height in the high half (signed); sides below 2 become 1.
constexpr std::uint64_t PackRenderSize(std::int32_t width, std::int32_t height) {
  return static_cast<std::uint32_t>(width) | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(height)) << 32);
}

// Camera-relative view-projection with reversed depth (1 at the near distance, towards 0
// at infinity) and no far plane, its inverse, the frustum planes, the split camera
// position, the sun and the viewport. Fills every member.
FrameConstants& BuildCameraView(FrameConstants& out, const CameraPose& pose, const SunRecord& sun,
                                std::uint64_t render_size, float time_s, float exposure);

// The same from the frame's view, whose camera pose comes first.
FrameConstants& BuildCameraView(FrameConstants& out, const FrameView& view, const SunRecord& sun,
                                std::uint64_t render_size, float time_s, float exposure);

// This frame's record with prev_view_proj re-based on this frame's camera, so shaders
// reproject camera-relative positions into the previous frame; an all-zero previous record
// (before the first frame) leaves this frame's own values.
FrameConstants& ApplyPreviousView(FrameConstants& out, const FrameConstants& current, const FrameConstants& previous);

// Shifts the view by a sub-pixel offset in clip space (x' = x + jx w, y' = y + jy w) and
// keeps the inverse in step; nothing else changes.
void ApplyJitter(FrameConstants& constants, float jx, float jy);

}  // namespace kemlin::render
