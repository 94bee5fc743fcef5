#include "engine/render/api/frame_constants.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/internal/testdata/frame_blocks/shader_list.h"

namespace kemlin::render {
namespace {

TEST(PackHalf2, RoundsAndSaturatesLikeBinary16) {
  struct Case {
    float a, b;
    std::uint32_t packed;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {1.0f, -2.0f, 0xC0003C00u},
      {65504.0f, 65520.0f, 0x7C007BFFu},  // the largest half; the first value that overflows
      {65519.0f, -65520.0f, 0xFC007BFFu},
      {nan, 0.0f, 0x00007E00u},
      {-nan, inf, 0x7C00FE00u},
      {std::ldexp(1.0f, -26), -0.0f, 0x80000000u},                  // below 2^-25: zero, sign kept
      {std::ldexp(1.0f, -25), std::ldexp(1.0f, -24), 0x00010000u},  // a tie rounds to even (0)
      {std::ldexp(3.0f, -25), std::ldexp(1.0f, -14),
       0x04000002u},  // 1.5 ulp -> 2; the first normal
      {std::ldexp(1.0f, -14) - std::ldexp(1.0f, -25), 0.1f,
       0x2E660400u},  // rounds up into the normals
      {1.0f + std::ldexp(1.0f, -11), 1.0f + std::ldexp(3.0f, -11), 0x3C023C00u},  // ties to even
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackHalf2(c.a, c.b), c.packed) << c.a << ", " << c.b;
  }
}

TEST(FrameConstants, InitialBlockHasExposureAndSunDisc) {
  const FrameConstants constants = InitialFrameConstants();
  std::byte bytes[sizeof(FrameConstants)];
  std::memcpy(bytes, &constants, sizeof bytes);
  float exposure = 0, radius = 0;
  std::memcpy(&exposure, bytes + 252, 4);
  std::memcpy(&radius, bytes + 268, 4);
  EXPECT_EQ(exposure, 1.0f);
  EXPECT_EQ(radius, 0.00465f);
  std::size_t non_zero = 0;
  for (std::byte b : bytes) non_zero += b != std::byte{0};
  EXPECT_EQ(non_zero, 6u);  // the two floats' bytes only (1.0f has two zero bytes)
}

TEST(FrameConstants, CameraIsHighPlusLowInDoublePrecision) {
  FrameConstants constants;
  constants.camera_pos_hi = {100000.125f, -2.0f, 0.0f};
  constants.camera_pos_lo = {-0.001544f, 0.5f, 0.25f};
  const FrameCamera camera = CameraOf(constants);
  EXPECT_DOUBLE_EQ(camera.x, 100000.125 + static_cast<double>(-0.001544f));
  EXPECT_DOUBLE_EQ(camera.y, -1.5);
  EXPECT_DOUBLE_EQ(camera.z, 0.25);
}

// Offsets of every member of the named structs, as glslc decorated them.
std::map<std::string, std::map<std::string, std::uint32_t>> SpirvOffsets(
    std::span<const std::byte> code) {
  std::vector<std::uint32_t> words(code.size() / 4);
  std::memcpy(words.data(), code.data(), words.size() * 4);
  std::map<std::uint32_t, std::string> names;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> member_names;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> offsets;
  for (std::size_t at = 5; at < words.size();) {
    const std::uint32_t op = words[at] & 0xFFFF;
    const std::uint32_t count = words[at] >> 16;
    if (count == 0 || at + count > words.size()) break;
    const auto text = [&](std::size_t first) {
      return std::string(reinterpret_cast<const char*>(&words[at + first]));
    };
    if (op == 5) names[words[at + 1]] = text(2);
    if (op == 6) member_names[{words[at + 1], words[at + 2]}] = text(3);
    if (op == 72 && words[at + 3] == 35) offsets[{words[at + 1], words[at + 2]}] = words[at + 4];
    at += count;
  }
  std::map<std::string, std::map<std::string, std::uint32_t>> result;
  for (const auto& [key, offset] : offsets) {
    result[names[key.first]][member_names[key]] = offset;
  }
  return result;
}

#define KEMLIN_MEMBER(S, m) \
  { #m, static_cast < std::uint32_t>(offsetof(S, m)) }

TEST(FrameConstants, CppLayoutsMatchTheShaderDeclarations) {
  const std::map<std::string, std::uint32_t> frame{
      KEMLIN_MEMBER(FrameConstants, view_proj),
      KEMLIN_MEMBER(FrameConstants, inv_view_proj),
      KEMLIN_MEMBER(FrameConstants, frustum),
      KEMLIN_MEMBER(FrameConstants, camera_pos_hi),
      KEMLIN_MEMBER(FrameConstants, time_s),
      KEMLIN_MEMBER(FrameConstants, camera_pos_lo),
      KEMLIN_MEMBER(FrameConstants, exposure),
      KEMLIN_MEMBER(FrameConstants, sun_dir),
      KEMLIN_MEMBER(FrameConstants, sun_angular_radius),
      KEMLIN_MEMBER(FrameConstants, sun_radiance),
      KEMLIN_MEMBER(FrameConstants, frame_index),
      KEMLIN_MEMBER(FrameConstants, viewport_size),
      KEMLIN_MEMBER(FrameConstants, inv_viewport_size),
      KEMLIN_MEMBER(FrameConstants, sky_lighting),
      KEMLIN_MEMBER(FrameConstants, lighting),
      KEMLIN_MEMBER(FrameConstants, prev_view_proj),
      KEMLIN_MEMBER(FrameConstants, prev_time_s),
      KEMLIN_MEMBER(FrameConstants, motion_pad0),
      KEMLIN_MEMBER(FrameConstants, motion_pad1),
      KEMLIN_MEMBER(FrameConstants, motion_pad2)};
  const std::map<std::string, std::uint32_t> sky{
      KEMLIN_MEMBER(SkyLighting, sun_irradiance), KEMLIN_MEMBER(SkyLighting, sky_up),
      KEMLIN_MEMBER(SkyLighting, sky_horizon),    KEMLIN_MEMBER(SkyLighting, sh),
      KEMLIN_MEMBER(SkyLighting, flags),          KEMLIN_MEMBER(SkyLighting, padding0),
      KEMLIN_MEMBER(SkyLighting, padding1),       KEMLIN_MEMBER(SkyLighting, padding2)};
  const std::map<std::string, std::uint32_t> lighting{
      KEMLIN_MEMBER(FrameLighting, flags),
      KEMLIN_MEMBER(FrameLighting, shadow_level),
      KEMLIN_MEMBER(FrameLighting, shadow_atlas),
      KEMLIN_MEMBER(FrameLighting, shadow_constants),
      KEMLIN_MEMBER(FrameLighting, ambient_occlusion),
      KEMLIN_MEMBER(FrameLighting, shadow_page_table),
      KEMLIN_MEMBER(FrameLighting, shadow_atlas_uav),
      KEMLIN_MEMBER(FrameLighting, surface_weather),
      KEMLIN_MEMBER(FrameLighting, weather_occlusion),
      KEMLIN_MEMBER(FrameLighting, sky_specular),
      KEMLIN_MEMBER(FrameLighting, sky_specular_mips),
      KEMLIN_MEMBER(FrameLighting, sway_instances),
      KEMLIN_MEMBER(FrameLighting, local_lights),
      KEMLIN_MEMBER(FrameLighting, light_grid),
      KEMLIN_MEMBER(FrameLighting, light_grid_constants),
      KEMLIN_MEMBER(FrameLighting, instance_sway),
      KEMLIN_MEMBER(FrameLighting, cloud_shadow),
      KEMLIN_MEMBER(FrameLighting, reflection_probes),
      KEMLIN_MEMBER(FrameLighting, cloud_shadow_map),
      KEMLIN_MEMBER(FrameLighting, cloud_shadow_light),
      KEMLIN_MEMBER(FrameLighting, decals),
      KEMLIN_MEMBER(FrameLighting, decal_grid),
      KEMLIN_MEMBER(FrameLighting, decal_constants),
      KEMLIN_MEMBER(FrameLighting, sway_bones),
      KEMLIN_MEMBER(FrameLighting, local_shadow_mask),
      KEMLIN_MEMBER(FrameLighting, local_shadow_atlas),
      KEMLIN_MEMBER(FrameLighting, probe_gi_constants),
      KEMLIN_MEMBER(FrameLighting, probe_irradiance),
      KEMLIN_MEMBER(FrameLighting, probe_visibility),
      KEMLIN_MEMBER(FrameLighting, probe_states),
      KEMLIN_MEMBER(FrameLighting, local_shadow_tile),
      KEMLIN_MEMBER(FrameLighting, local_shadow_padding),
      KEMLIN_MEMBER(FrameLighting, sway_look),
      KEMLIN_MEMBER(FrameLighting, surface_look),
      KEMLIN_MEMBER(FrameLighting, surface_look_padding)};
  const auto shader = SpirvOffsets(frame_blocks_testdata::frame_blocks_cs().spirv);
  ASSERT_TRUE(shader.contains("FrameConstants"));
  EXPECT_EQ(shader.at("FrameConstants"), frame);
  ASSERT_TRUE(shader.contains("SkyLighting"));
  EXPECT_EQ(shader.at("SkyLighting"), sky);
  ASSERT_TRUE(shader.contains("FrameLighting"));
  EXPECT_EQ(shader.at("FrameLighting"), lighting);
}

#undef KEMLIN_MEMBER

}  // namespace
}  // namespace kemlin::render
