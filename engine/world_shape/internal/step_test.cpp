// The frame step on values: the size and texel rules, the window's placement and history,
// the publish lag, the splat's jitter and the resolve's constants; the quality rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/datareload/api/data_file.h"
#include "engine/world_shape/internal/camera.h"
#include "engine/world_shape/internal/quality_data_file.h"
#include "engine/world_shape/internal/quality_embedded.h"
#include "engine/world_shape/internal/step.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::world_shape::detail {
namespace {

ShapeInput At(double x, double z) {
  ShapeInput input;
  input.position[0] = x;
  input.position[2] = z;
  return input;
}

// What the resolve reports back after the frame's passes ran.
void Resolved(ShapeState& state) {
  state.resolved = true;
  state.history_valid = true;
}

TEST(ShapeStep, ResolutionAndTexelRules) {
  struct Case {
    std::uint32_t requested;
    std::uint32_t effective;
  };
  for (const Case c : {Case{300, 256}, Case{3000, 2048}, Case{0, 16}, Case{10, 16}, Case{16, 16},
                       Case{2048, 2048}, Case{4096, 2048}, Case{0xFFFFFFFF, 2048}, Case{17, 16}}) {
    EXPECT_EQ(EffectiveResolution(c.requested), c.effective) << c.requested;
  }
  EXPECT_FLOAT_EQ(EffectiveTexel(0.01f), 0.05f);
  EXPECT_FLOAT_EQ(EffectiveTexel(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(EffectiveTexel(-3.0f), 0.05f);
  EXPECT_FLOAT_EQ(EffectiveTexel(std::nanf("")), 0.05f);
}

TEST(ShapeStep, TheWindowTakesTheFloorOfTheCamerasTexel) {
  EXPECT_EQ(WindowOrigin(-0.1, 0.5f, 256), -129) << "floor, not truncation toward zero";
  EXPECT_EQ(WindowOrigin(0.1, 0.5f, 256), -128);
  EXPECT_EQ(WindowOrigin(1000.0, 0.25f, 512), 3744);
  // Beyond 64 bits or NaN the conversion would be undefined.
  EXPECT_EQ(WindowOrigin(std::nan(""), 0.5f, 256), -128);
  EXPECT_GT(WindowOrigin(1e300, 0.05f, 16), std::int64_t{1} << 61);
  EXPECT_LT(WindowOrigin(-std::numeric_limits<double>::infinity(), 0.05f, 16),
            -(std::int64_t{1} << 61));

  ShapeState state;
  const ShapeSettings settings;  // 256 texels of 0.5 m
  const HeightField field = StepShape(settings, At(-0.1, 64.2), state);
  EXPECT_EQ(state.origin_x, -129);
  EXPECT_EQ(state.origin_z, 0);
  EXPECT_EQ(field.pending, (HeightWindow{-129, 0, 0.5f, 256, true}));
  EXPECT_FALSE(field.published.valid) << "nothing resolved yet";
  EXPECT_EQ(state.splat_constants.origin.x, -129);
  EXPECT_EQ(state.resolve_constants.reset, 1u);
}

TEST(ShapeStep, HistoryIsClearedByAMoveOfAWholeWindow) {
  struct Case {
    double dx_texels;
    double dz_texels;
    bool kept;
  };
  for (const Case c :
       {Case{255, 0, true}, Case{256, 0, false}, Case{-255, 0, true}, Case{-256, 0, false},
        Case{0, 255, true}, Case{0, -256, false}, Case{3, -2, true}}) {
    ShapeState state;
    const ShapeSettings settings;
    StepShape(settings, At(0.25, 0.25), state);
    Resolved(state);
    StepShape(settings, At(0.25 + c.dx_texels * 0.5, 0.25 + c.dz_texels * 0.5), state);
    EXPECT_EQ(state.history_valid, c.kept) << c.dx_texels << ", " << c.dz_texels;
    EXPECT_EQ(state.resolve_constants.reset, c.kept ? 0u : 1u);
    EXPECT_EQ(state.resolve_constants.shift.x, static_cast<std::int32_t>(c.dx_texels));
    EXPECT_EQ(state.resolve_constants.shift.y, static_cast<std::int32_t>(c.dz_texels));
    EXPECT_TRUE(state.publish) << "a jump needs no gap in what is published";
  }
}

TEST(ShapeStep, TheShiftIsLimitedTo2To20) {
  ShapeState state;
  const ShapeSettings settings;
  StepShape(settings, At(0, 0), state);
  StepShape(settings, At(1e9, -1e9), state);
  EXPECT_EQ(state.resolve_constants.shift.x, 1 << 20);
  EXPECT_EQ(state.resolve_constants.shift.y, -(1 << 20));
  EXPECT_EQ(state.origin_x, static_cast<std::int64_t>(2e9) - 128);
}

// Frame 1 places the window; frame 2 publishes frame 1's window from map 1; frame 3 frame
// 2's from map 0, one frame behind the newest resolve.
TEST(ShapeStep, PublishingLagsTheResolveByOneFrame) {
  ShapeState state;
  const ShapeSettings settings;
  HeightField f = StepShape(settings, At(0, 0), state);
  EXPECT_FALSE(f.published.valid);
  EXPECT_FALSE(state.publish);
  EXPECT_EQ(state.parity, 1);
  Resolved(state);

  f = StepShape(settings, At(10, 0), state);
  EXPECT_TRUE(state.publish);
  EXPECT_EQ(state.published_parity, 1u);
  EXPECT_EQ(f.published, (HeightWindow{-128, -128, 0.5f, 256, true})) << "frame 1's window";
  EXPECT_EQ(f.pending, (HeightWindow{-108, -128, 0.5f, 256, true}));
  EXPECT_EQ(state.parity, 0);
  Resolved(state);

  f = StepShape(settings, At(20, 0), state);
  EXPECT_EQ(state.published_parity, 0u);
  EXPECT_EQ(f.published.origin_x, -108);

  // No resolve recorded: nothing is published.
  f = StepShape(settings, At(20, 0), state);
  EXPECT_FALSE(state.publish);
  EXPECT_FALSE(f.published.valid);
}

TEST(ShapeStep, AChangedTexelPublishesNothingThenTheResetMap) {
  ShapeState state;
  ShapeSettings settings;
  StepShape(settings, At(0, 0), state);
  Resolved(state);
  settings.texel_m = 0.25f;
  HeightField f = StepShape(settings, At(0, 0), state);
  EXPECT_FALSE(state.publish);
  EXPECT_FALSE(f.published.valid);
  EXPECT_EQ(state.resolve_constants.reset, 1u);
  Resolved(state);
  f = StepShape(settings, At(0, 0), state);
  EXPECT_TRUE(f.published.valid);
  EXPECT_FLOAT_EQ(f.published.texel_m, 0.25f);
}

TEST(ShapeStep, DisablingPublishesThePendingResolveOnce) {
  ShapeState state;
  ShapeSettings settings;
  StepShape(settings, At(0, 0), state);
  Resolved(state);
  settings.enabled = false;
  const std::uint32_t frames = state.frame_count;
  HeightField f = StepShape(settings, At(0, 0), state);
  EXPECT_TRUE(f.published.valid);
  EXPECT_FALSE(f.pending.valid);
  EXPECT_FALSE(state.enabled);
  EXPECT_FALSE(state.history_valid);
  f = StepShape(settings, At(0, 0), state);
  EXPECT_FALSE(f.published.valid);
  EXPECT_EQ(state.frame_count, frames) << "only enabled frames count";

  settings.enabled = true;
  StepShape(settings, At(0, 0), state);
  EXPECT_EQ(state.resolve_constants.reset, 1u) << "the first enabled frame starts afresh";
}

TEST(ShapeStep, JitterWalksTheStrideBlock) {
  EXPECT_EQ(SplatStride(0), 1u);
  EXPECT_EQ(SplatStride(9), 8u);
  EXPECT_EQ(SplatStride(2), 2u);

  const auto jitters = [](std::uint32_t depth_stride, int frames) {
    ShapeState state;
    ShapeSettings settings;
    settings.depth_stride = depth_stride;
    std::vector<std::uint32_t> out;
    for (int i = 0; i < frames; ++i) {
      StepShape(settings, At(0, 0), state);
      out.push_back(state.splat_constants.jitter);
    }
    return out;
  };
  EXPECT_EQ(jitters(2, 4), (std::vector<std::uint32_t>{3, 2, 1, 0}));
  const std::vector<std::uint32_t> four = jitters(4, 16);
  EXPECT_EQ(std::vector<std::uint32_t>(four.begin(), four.begin() + 4),
            (std::vector<std::uint32_t>{7, 14, 5, 12}));
  std::vector<std::uint32_t> sorted = four;
  std::sort(sorted.begin(), sorted.end());
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(sorted[i], i) << "every position of the block";
  for (std::uint32_t j : jitters(7, 10)) EXPECT_EQ(j % 7, 0u);
  for (std::uint32_t j : jitters(0, 3)) EXPECT_EQ(j, 0u);
  for (std::uint32_t j : jitters(9, 3)) EXPECT_LT(j, 64u);
}

TEST(ShapeStep, FrameTimeAndHold) {
  struct Case {
    float dt;
    float expected;
  };
  for (const Case c : {Case{std::numeric_limits<float>::infinity(), 0}, Case{std::nanf(""), 0},
                       Case{0.5f, 0.1f}, Case{-1, 0}, Case{0.016f, 0.016f}}) {
    ShapeState state;
    ShapeInput input;
    input.dt = c.dt;
    StepShape(ShapeSettings{}, input, state);
    EXPECT_EQ(state.resolve_constants.dt, c.expected) << c.dt;
  }
  ShapeState state;
  ShapeSettings settings;
  settings.hold_s = -4;
  StepShape(settings, ShapeInput{}, state);
  EXPECT_EQ(state.resolve_constants.hold_s, 0.0f);
}

TEST(ShapeStep, SplatConstantsDescribeTheView) {
  ShapeState state;
  ShapeInput input = At(12.5, -7.25);
  input.position[1] = 30;
  input.width = 1920;
  input.height = 1080;
  StepShape(ShapeSettings{}, input, state);
  const shader::DepthSplatPass& s = state.splat_constants;
  EXPECT_EQ(s.camera.x, 12.5f);
  EXPECT_EQ(s.camera.y, 30.0f);
  EXPECT_EQ(s.camera.z, -7.25f);
  EXPECT_EQ(s.viewport.x, 1920.0f);
  EXPECT_EQ(s.viewport.y, 1080.0f);
  EXPECT_EQ(s.stride, 2u);
  EXPECT_EQ(s.resolution, 256u);
  EXPECT_EQ(s.texel_m, 0.5f);
  EXPECT_EQ(s.depth.x, 0u);
  EXPECT_EQ(s.splat.x, 0u);
  input.width = 1;
  input.height = 0;
  StepShape(ShapeSettings{}, input, state);
  EXPECT_EQ(state.splat_constants.viewport.x, 1.0f);
  EXPECT_EQ(state.splat_constants.viewport.y, 1.0f);
}

// Projects a camera-relative point the way the matrix undoes it: reverse depth (near /
// distance), the camera looking along its -z.
void Project(const float q[4], const double p[3], float fov_y, float near_m, double aspect,
             double clip[3]) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // The inverse rotation (conjugate) takes the offset into the camera's axes.
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                          {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                          {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
  const double distance = -v[2];
  const double f = 1 / std::tan(fov_y * 0.5);
  clip[0] = v[0] * f / aspect / distance;
  clip[1] = v[1] * f / distance;
  clip[2] = near_m / distance;
}

TEST(ShapeCamera, TheMatrixTakesClipSpaceBackToTheCameraRelativePoint) {
  const float half = std::sqrt(0.5f);
  const float rotations[][4] = {{0, 0, 0, 1},
                                {0, half, 0, half},
                                {-0.3826834f, 0, 0, 0.9238795f},
                                {0.1f, 0.7f, -0.2f, 0.6782330f}};
  const double points[][3] = {{0, 0, -10}, {3, -2, -40}, {-10, 5, 10}, {25, -30, 2}};
  for (const auto& q : rotations) {
    const shader::mat4 m = InverseViewProjection(q, 1.2f, 0.05f, 1920, 1080);
    for (const auto& p : points) {
      double clip[3];
      Project(q, p, 1.2f, 0.05f, 1920.0 / 1080.0, clip);
      if (clip[2] <= 0) continue;  // behind the camera
      const double c[4] = {clip[0], clip[1], clip[2], 1};
      double h[4] = {};
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) h[j] += c[i] * m.m[i][j];
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(h[k] / h[3], p[k], 1e-3 * (1 + std::abs(p[k]))) << k;
    }
  }
}

// --- Quality rows ------------------------------------------------------------------------

TEST(ShapeQuality, BuiltInRowsPerTier) {
  struct Case {
    quality::Tier tier;
    ShapeSettings row;
  };
  for (const Case c : {Case{quality::kLow, {true, 128, 0.5f, 4, 20}},
                       Case{quality::kMedium, {true, 256, 0.5f, 2, 20}},
                       Case{quality::kHigh, {true, 512, 0.25f, 1, 20}},
                       Case{quality::kUltra, {true, 512, 0.25f, 1, 20}}}) {
    EXPECT_EQ(ReadTierRow(c.tier), c.row) << static_cast<int>(c.tier);
  }
}

std::string ApplyQuality(std::span<const std::byte> bytes) {
  const datareload::QualityFileRegistry& registry = datareload::GetQualityFileRegistry();
  for (std::size_t i = 0; i < registry.count; ++i) {
    if (std::strcmp(registry.entries[i].json_path, "engine/world_shape/internal/quality.json") ==
        0) {
      kecs::world world;
      return registry.entries[i].apply(world, bytes);
    }
  }
  ADD_FAILURE() << "the quality file is not registered";
  return "not registered";
}

std::vector<std::uint8_t> QualityOf(const std::vector<quality::Tier>& tiers,
                                    std::uint16_t resolution) {
  ::flatbuffers::FlatBufferBuilder b;
  std::vector<::flatbuffers::Offset<config::TierSettings>> rows;
  for (quality::Tier tier : tiers) {
    config::TierSettingsBuilder r(b);
    r.add_tier(static_cast<quality::config::Tier>(tier));
    r.add_resolution(resolution);
    rows.push_back(r.Finish());
  }
  const auto list = b.CreateVector(rows);
  b.Finish(config::CreateQuality(b, list));
  return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

std::span<const std::byte> Bytes(const std::vector<std::uint8_t>& v) {
  return std::as_bytes(std::span(v));
}

// Edited tables change the process's table: the one test that takes them puts the
// built-in back.
TEST(ShapeQuality, EditedTablesAreTakenOrRefused) {
  EXPECT_EQ(ApplyQuality({}), "empty file");
  EXPECT_EQ(ApplyQuality(Bytes(std::vector<std::uint8_t>(11, 0))),
            "not a valid buffer of the schema");
  std::vector<std::uint8_t> bad_root = QualityOf({quality::kMedium}, 64);
  bad_root[0] = 0xF0;
  bad_root[1] = 0xFF;
  EXPECT_EQ(ApplyQuality(Bytes(bad_root)), "not a valid buffer of the schema");
  EXPECT_EQ(ApplyQuality(Bytes(QualityOf({}, 64))), "no tiers");
  EXPECT_EQ(ReadTierRow(quality::kLow).resolution, 128u) << "a refused table changes nothing";

  EXPECT_EQ(ApplyQuality(Bytes(QualityOf({quality::kMedium}, 64))), "");
  for (quality::Tier tier : {quality::kLow, quality::kMedium, quality::kHigh, quality::kUltra}) {
    const ShapeSettings row = ReadTierRow(tier);
    EXPECT_EQ(row.resolution, 64u) << "the only row serves every tier";
    EXPECT_FLOAT_EQ(row.texel_m, 0.5f) << "absent fields take the defaults";
    EXPECT_EQ(row.depth_stride, 2u);
  }

  EXPECT_EQ(ApplyQuality(quality_data_default()), "");
  EXPECT_EQ(ReadTierRow(quality::kLow).resolution, 128u);
}

}  // namespace
}  // namespace kemlin::world_shape::detail
