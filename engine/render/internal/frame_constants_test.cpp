#include "engine/render/api/frame_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "engine/render/api/frame_view.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "libs/testkit/api/spirv_offsets.h"

namespace kemlin::render {
namespace {

// Clip coordinates of a camera-relative point.
void Transform(const float m[16], const float p[3], float clip[4]) {
  for (int r = 0; r < 4; ++r) clip[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

FrameConstants Build(const CameraPose& pose, std::int32_t width, std::int32_t height, float time = 0.0f) {
  FrameConstants out;
  BuildCameraView(out, pose, SunRecord{}, PackRenderSize(width, height), time, 0.25f);
  return out;
}

TEST(CameraView, ReversedDepthWithoutAFarPlane) {
  CameraPose pose;
  pose.fov_y = std::numbers::pi_v<float> / 2;
  pose.near_distance = 0.5f;
  const FrameConstants c = Build(pose, 1920, 1080);
  EXPECT_FLOAT_EQ(c.view_proj[0], 0.5625f);   // f / a
  EXPECT_FLOAT_EQ(c.view_proj[5], 1.0f);      // f
  EXPECT_FLOAT_EQ(c.view_proj[14], 0.5f);     // (2, 3) = n
  EXPECT_FLOAT_EQ(c.view_proj[11], -1.0f);    // (3, 2)
  const struct {
    float distance;
    float depth;
  } cases[] = {{0.5f, 1.0f}, {1.0f, 0.5f}, {5.0f, 0.1f}};
  for (const auto& [distance, depth] : cases) {
    const float p[3] = {0, 0, -distance};
    float clip[4];
    Transform(c.view_proj, p, clip);
    EXPECT_FLOAT_EQ(clip[2] / clip[3], depth) << distance;
  }
  // The far plane holds everything; the near plane faces forward at -n.
  const float far[4] = {0, 0, 0, 1};
  const float near[4] = {0, 0, -1, -0.5f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(c.frustum[5][i], far[i]);
    EXPECT_FLOAT_EQ(c.frustum[4][i], near[i]);
  }
  // The inverse undoes the matrix.
  const float p[3] = {1.0f, -2.0f, -7.0f};
  float clip[4], back[4];
  Transform(c.view_proj, p, clip);
  float inv[16];
  std::copy(std::begin(c.inv_view_proj), std::end(c.inv_view_proj), inv);
  for (int r = 0; r < 4; ++r) back[r] = inv[r] * clip[0] + inv[4 + r] * clip[1] + inv[8 + r] * clip[2] + inv[12 + r] * clip[3];
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i] / back[3], p[i], 1e-4f);
  EXPECT_FLOAT_EQ(c.exposure, 0.25f);
  EXPECT_EQ(0, std::memcmp(c.prev_view_proj, c.view_proj, sizeof(c.view_proj)));
}

TEST(CameraView, DegenerateSizesAndOrientations) {
  CameraPose pose;
  pose.orientation[3] = 0.0f;  // all zero: the identity
  const FrameConstants c = Build(pose, 0, -5);
  EXPECT_FLOAT_EQ(c.viewport_size[0], 1.0f);
  EXPECT_FLOAT_EQ(c.viewport_size[1], 1.0f);
  EXPECT_FLOAT_EQ(c.inv_viewport_size[0], 1.0f);
  EXPECT_FLOAT_EQ(c.inv_viewport_size[1], 1.0f);
  // Looking along world -Z with +Y up: a point ahead lands in the middle of the screen.
  const float ahead[3] = {0, 0, -3};
  float clip[4];
  Transform(c.view_proj, ahead, clip);
  EXPECT_FLOAT_EQ(clip[0], 0.0f);
  EXPECT_FLOAT_EQ(clip[1], 0.0f);
  EXPECT_GT(clip[3], 0.0f);
  const float above[3] = {0, 1, -3};
  Transform(c.view_proj, above, clip);
  EXPECT_GT(clip[1], 0.0f);

  // A quaternion that need not be normalised: 90 degrees about +Y, doubled.
  pose.orientation[1] = 2.0f * std::sin(std::numbers::pi_v<float> / 4);
  pose.orientation[3] = 2.0f * std::cos(std::numbers::pi_v<float> / 4);
  const FrameConstants turned = Build(pose, 100, 100);
  const float left[3] = {-3, 0, 0};  // turned left, the camera looks along world -X
  Transform(turned.view_proj, left, clip);
  EXPECT_NEAR(clip[3], 3.0f, 1e-5f);
  EXPECT_NEAR(clip[0], 0.0f, 1e-5f);

  // A zero near distance makes the matrix singular.
  pose.near_distance = 0.0f;
  const FrameConstants singular = Build(pose, 100, 100);
  EXPECT_FALSE(std::isfinite(singular.inv_view_proj[0]) && std::isfinite(singular.inv_view_proj[14]));
}

TEST(CameraView, TheFrameViewGivesTheSameRecordAsItsPose) {
  FrameView view;
  view.position[0] = 12.5;
  view.position[2] = -3.0;
  view.rotation[1] = 0.3f;
  view.vertical_fov = 0.9f;
  view.near_plane = 0.25f;
  CameraPose pose;
  pose.position[0] = 12.5;
  pose.position[2] = -3.0;
  pose.orientation[1] = 0.3f;
  pose.fov_y = 0.9f;
  pose.near_distance = 0.25f;
  FrameConstants from_view, from_pose;
  BuildCameraView(from_view, view, SunRecord{}, PackRenderSize(640, 480), 2.0f, 0.25f);
  BuildCameraView(from_pose, pose, SunRecord{}, PackRenderSize(640, 480), 2.0f, 0.25f);
  EXPECT_EQ(0, std::memcmp(&from_view, &from_pose, sizeof(FrameConstants)));
}

TEST(CameraView, PositionsSplitIntoHighAndLowParts) {
  CameraPose pose;
  pose.position[0] = 100000.123456;
  pose.position[1] = -3.0;
  const FrameConstants c = Build(pose, 64, 64);
  EXPECT_EQ(c.camera_pos_hi[0], 100000.125f);
  EXPECT_NEAR(c.camera_pos_lo[0], -0.001544f, 1e-6f);
  EXPECT_EQ(c.camera_pos_hi[1], -3.0f);
  EXPECT_EQ(c.camera_pos_lo[1], 0.0f);
  EXPECT_DOUBLE_EQ(static_cast<double>(c.camera_pos_hi[0]) + c.camera_pos_lo[0], 100000.123456);
}

TEST(PreviousView, IsRebasedOnTheCurrentCamera) {
  CameraPose pose;
  pose.position[0] = 10.0;
  const FrameConstants previous = Build(pose, 800, 600, 1.5f);
  pose.position[0] = 11.0;
  const FrameConstants current = Build(pose, 800, 600, 1.6f);

  // Before the first frame the previous record is all zero.
  FrameConstants zero{};
  std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
  FrameConstants out;
  ApplyPreviousView(out, current, zero);
  EXPECT_EQ(0, std::memcmp(&out, &current, sizeof(out)));

  // Only float indices 11 and 15 say whether the previous record is real.
  FrameConstants marked = zero;
  marked.view_proj[15] = 1.0f;
  marked.time_s = 7.0f;
  ApplyPreviousView(out, current, marked);
  EXPECT_EQ(out.prev_time_s, 7.0f);
  FrameConstants other = zero;
  other.view_proj[14] = 1.0f;  // (2, 3) alone does not count
  other.time_s = 7.0f;
  ApplyPreviousView(out, current, other);
  EXPECT_EQ(out.prev_time_s, 1.6f);

  // The same camera at the same place: the previous matrix unchanged.
  ApplyPreviousView(out, previous, previous);
  EXPECT_EQ(0, std::memcmp(out.prev_view_proj, previous.view_proj, sizeof(out.prev_view_proj)));
  EXPECT_EQ(out.prev_time_s, 1.5f);

  // Moved one metre along +x: column 3 gains column 0 of the previous matrix.
  ApplyPreviousView(out, current, previous);
  for (int r = 0; r < 4; ++r) {
    EXPECT_FLOAT_EQ(out.prev_view_proj[12 + r], previous.view_proj[12 + r] + previous.view_proj[r]) << r;
    EXPECT_EQ(out.prev_view_proj[r], previous.view_proj[r]);
  }
  EXPECT_EQ(out.prev_time_s, 1.5f);
  EXPECT_EQ(0, std::memcmp(out.view_proj, current.view_proj, sizeof(out.view_proj)));

  // The output may be the current record itself.
  FrameConstants in_place = current;
  ApplyPreviousView(in_place, in_place, previous);
  EXPECT_EQ(0, std::memcmp(&in_place, &out, sizeof(out)));
}

TEST(CameraView, JitterShiftsClipSpaceAndKeepsTheInverse) {
  CameraPose pose;
  pose.orientation[0] = 0.2f;
  pose.orientation[3] = 1.0f;
  pose.fov_y = 1.2f;
  const FrameConstants before = Build(pose, 1280, 720, 3.0f);
  FrameConstants after = before;
  ApplyJitter(after, 0.5f, -0.25f);
  const float p[3] = {0.3f, -0.4f, -6.0f};
  float a[4], b[4];
  Transform(before.view_proj, p, a);
  Transform(after.view_proj, p, b);
  EXPECT_NEAR(b[0], a[0] + 0.5f * a[3], 1e-5f);
  EXPECT_NEAR(b[1], a[1] - 0.25f * a[3], 1e-5f);
  EXPECT_FLOAT_EQ(b[2], a[2]);
  EXPECT_FLOAT_EQ(b[3], a[3]);
  // The inverse still undoes the matrix.
  float back[4];
  for (int r = 0; r < 4; ++r) {
    back[r] = after.inv_view_proj[r] * b[0] + after.inv_view_proj[4 + r] * b[1] + after.inv_view_proj[8 + r] * b[2] +
              after.inv_view_proj[12 + r] * b[3];
  }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i] / back[3], p[i], 1e-4f);
  // Nothing past the two matrices moves.
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const char*>(&after) + 128, reinterpret_cast<const char*>(&before) + 128,
                           sizeof(FrameConstants) - 128));
}

TEST(FrameBlocks, MatchTheShaderDeclarations) {
  const auto offsets = testkit::ReadSpirvOffsetLists(scan_testdata::frame_blocks().spirv);
  using F = FrameConstants;
  EXPECT_EQ(offsets.at("FrameConstants"),
            testkit::OffsetList({offsetof(F, view_proj), offsetof(F, inv_view_proj), offsetof(F, frustum),
                           offsetof(F, camera_pos_hi), offsetof(F, time_s), offsetof(F, camera_pos_lo),
                           offsetof(F, exposure), offsetof(F, sun_dir), offsetof(F, sun_angular_radius),
                           offsetof(F, sun_radiance), offsetof(F, frame_index), offsetof(F, viewport_size),
                           offsetof(F, inv_viewport_size), offsetof(F, sky_lighting), offsetof(F, lighting),
                           offsetof(F, prev_view_proj), offsetof(F, prev_time_s), offsetof(F, motion_pad0),
                           offsetof(F, motion_pad1), offsetof(F, motion_pad2)}));
  using S = SkyLighting;
  EXPECT_EQ(offsets.at("SkyLighting"),
            testkit::OffsetList({offsetof(S, sun_irradiance), offsetof(S, sky_up), offsetof(S, sky_horizon),
                           offsetof(S, sh), offsetof(S, flags), offsetof(S, padding), offsetof(S, padding) + 4,
                           offsetof(S, padding) + 8}));
  using L = FrameLighting;
  std::vector<std::uint32_t> lighting;
  for (std::uint32_t offset = 0; offset < sizeof(L);) {
    lighting.push_back(offset);
    // Index pairs, except the single words and the two vec4s.
    const bool single = offset < 8 || offset == 72 || offset == 76 || offset == 240 || offset == 244;
    const bool vec4 = offset == 128 || offset == 144;
    offset += single ? 4 : vec4 ? 16 : 8;
  }
  EXPECT_EQ(offsets.at("FrameLighting"), lighting);
  EXPECT_EQ(offsetof(L, cloud_shadow_light), 144u);
  EXPECT_EQ(offsetof(L, probe_states), 232u);
  EXPECT_EQ(offsetof(L, surface_look_padding), 264u);
}

}  // namespace
}  // namespace kemlin::render
