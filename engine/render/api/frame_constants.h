#pragma once

// The per-frame blocks every renderer shader reads: `FrameConstants` (through the first
// half of the push constants), `SkyLighting` and `FrameLighting`. The layouts are the
// GLSL declarations of engine/render/shaders/frame_blocks.glsl byte for byte (std140 for
// the two constant blocks, std430 for the sky buffer); the tests compare both.

#include <array>
#include <cstddef>
#include <cstdint>

namespace kemlin::render {

// A bindless reference inside a constant block: {bindless index, 0}; index 0 means none.
struct IndexPair {
  std::uint32_t index = 0;
  std::uint32_t zero = 0;
};

struct FrameConstants {
  std::array<float, 16> view_proj{};
  std::array<float, 16> inv_view_proj{};
  std::array<float, 24> frustum{};
  std::array<float, 3> camera_pos_hi{};
  float time_s = 0.0f;
  std::array<float, 3> camera_pos_lo{};
  float exposure = 0.0f;
  std::array<float, 3> sun_dir{};
  float sun_angular_radius = 0.0f;
  std::array<float, 3> sun_radiance{};
  std::uint32_t frame_index = 0;
  std::array<float, 2> viewport_size{};
  std::array<float, 2> inv_viewport_size{};
  IndexPair sky_lighting;
  IndexPair lighting;
  std::array<float, 16> prev_view_proj{};
  float prev_time_s = 0.0f;
  std::uint32_t motion_pad0 = 0;
  std::uint32_t motion_pad1 = 0;
  std::uint32_t motion_pad2 = 0;
};

struct SkyLighting {
  std::array<float, 4> sun_irradiance{};
  std::array<float, 4> sky_up{};
  std::array<float, 4> sky_horizon{};
  std::array<std::array<float, 4>, 9> sh{};
  std::uint32_t flags = 0;
  std::uint32_t padding0 = 0;
  std::uint32_t padding1 = 0;
  std::uint32_t padding2 = 0;
};

struct FrameLighting {
  std::uint32_t flags = 0;
  std::uint32_t shadow_level = 0;
  IndexPair shadow_atlas;
  IndexPair shadow_constants;
  IndexPair ambient_occlusion;
  IndexPair shadow_page_table;
  IndexPair shadow_atlas_uav;
  IndexPair surface_weather;
  IndexPair weather_occlusion;
  IndexPair sky_specular;
  std::uint32_t sky_specular_mips = 0;
  std::uint32_t sway_instances = 0;
  IndexPair local_lights;
  IndexPair light_grid;
  IndexPair light_grid_constants;
  IndexPair instance_sway;
  IndexPair cloud_shadow;
  IndexPair reflection_probes;
  std::array<float, 4> cloud_shadow_map{};
  std::array<float, 4> cloud_shadow_light{};
  IndexPair decals;
  IndexPair decal_grid;
  IndexPair decal_constants;
  IndexPair sway_bones;
  IndexPair local_shadow_mask;
  IndexPair local_shadow_atlas;
  IndexPair probe_gi_constants;
  IndexPair probe_irradiance;
  IndexPair probe_visibility;
  IndexPair probe_states;
  std::uint32_t local_shadow_tile = 0;
  std::uint32_t local_shadow_padding = 0;
  IndexPair sway_look;
  IndexPair surface_look;
  IndexPair surface_look_padding;
};

static_assert(sizeof(IndexPair) == 8);
static_assert(sizeof(FrameConstants) == 400);
static_assert(offsetof(FrameConstants, frustum) == 128);
static_assert(offsetof(FrameConstants, camera_pos_hi) == 224);
static_assert(offsetof(FrameConstants, time_s) == 236);
static_assert(offsetof(FrameConstants, exposure) == 252);
static_assert(offsetof(FrameConstants, sun_angular_radius) == 268);
static_assert(offsetof(FrameConstants, frame_index) == 284);
static_assert(offsetof(FrameConstants, sky_lighting) == 304);
static_assert(offsetof(FrameConstants, lighting) == 312);
static_assert(offsetof(FrameConstants, prev_view_proj) == 320);
static_assert(offsetof(FrameConstants, prev_time_s) == 384);
static_assert(offsetof(FrameConstants, motion_pad0) == 388);
static_assert(sizeof(SkyLighting) == 208);
static_assert(offsetof(SkyLighting, sh) == 48);
static_assert(offsetof(SkyLighting, flags) == 192);
static_assert(sizeof(FrameLighting) == 272);
static_assert(offsetof(FrameLighting, sky_specular_mips) == 72);
static_assert(offsetof(FrameLighting, cloud_shadow_map) == 128);
static_assert(offsetof(FrameLighting, decals) == 160);
static_assert(offsetof(FrameLighting, local_shadow_tile) == 240);
static_assert(offsetof(FrameLighting, sway_look) == 248);
static_assert(offsetof(FrameLighting, surface_look_padding) == 264);

// Sizes of the buffers that hold the blocks.
inline constexpr std::uint64_t kFrameConstantsBufferBytes = 512;
inline constexpr std::uint64_t kFrameLightingBufferBytes = 512;
inline constexpr std::uint32_t kSkyLightingStride = 208;

// What "frame constants" holds before the first frame writes it: zero except exposure 1
// and the sun disc's angular radius.
FrameConstants InitialFrameConstants();

// Two floats as IEEE binary16 in one word, `a` in the low half: round to nearest even,
// magnitudes from 65520 on to infinity, NaN to the quiet NaN 0x7E00 with its sign,
// magnitudes below 2^-25 to a signed zero.
std::uint32_t PackHalf2(float a, float b);

// Render-world singleton: this frame's camera position in world metres.
struct FrameCamera {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// Render-world singleton: the display the frame is presented on.
struct DisplayOutput {
  bool hdr10 = false;
  float paper_white_nits = 80.0f;
  float peak_nits = 80.0f;
  float black_nits = 0.0f;
};

// camera_pos_hi + camera_pos_lo, component by component in double precision.
FrameCamera CameraOf(const FrameConstants& constants);

}  // namespace kemlin::render
