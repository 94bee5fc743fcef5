#include "engine/world_shape/internal/step.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/datareload/api/data_binding.h"
#include "engine/world_shape/internal/camera.h"
#include "engine/world_shape/internal/quality_data_file.h"

namespace kemlin::world_shape::detail {
namespace {

constexpr std::int64_t kMaxShift = std::int64_t{1} << 20;

HeightWindow Window(std::int64_t x, std::int64_t z, float texel_m, std::uint32_t resolution) {
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(z), texel_m, resolution, true};
}

}  // namespace

ShapeSettings ReadTierRow(quality::Tier tier) {
  ShapeSettings s;
  const auto* row = datareload::FindTierRow<config::TierSettings>(QualityData(), tier);
  if (row != nullptr) {
    s.enabled = row->enabled();
    s.resolution = row->resolution();
    s.texel_m = row->texel_m();
    s.depth_stride = row->depth_stride();
    s.hold_s = row->hold_s();
  }
  return s;
}

std::uint32_t EffectiveResolution(std::uint32_t requested) {
  if (requested < 16) return 16;
  return std::min<std::uint32_t>(std::bit_floor(requested), 2048);
}

// A NaN (a tuned file can hold one) counts as the smallest texel.
float EffectiveTexel(float requested) {
  return requested >= 0.05f ? requested : 0.05f;
}

std::uint32_t SplatStride(std::uint32_t depth_stride) {
  return std::clamp<std::uint32_t>(depth_stride, 1, 8);
}

std::uint32_t SplatJitter(std::uint32_t n, std::uint32_t stride) {
  const std::uint64_t block = std::uint64_t{stride} * stride;
  return static_cast<std::uint32_t>((7 * (std::uint64_t{n} + 1)) % block);
}

float FrameDt(float dt) {
  return std::isfinite(dt) ? std::clamp(dt, 0.0f, 0.1f) : 0.0f;
}

std::int64_t WindowOrigin(double position, float texel_m, std::uint32_t resolution) {
  // Converting a NaN or a value beyond 64 bits is undefined: such a camera sits at the edge.
  double cell = std::floor(position / static_cast<double>(texel_m));
  if (std::isnan(cell)) cell = 0;
  cell = std::clamp(cell, -0x1p62, 0x1p62);
  return static_cast<std::int64_t>(cell) - resolution / 2;
}

HeightField StepShape(const ShapeSettings& settings, const ShapeInput& input, ShapeState& state) {
  const std::uint32_t r = EffectiveResolution(settings.resolution);
  const float t = EffectiveTexel(settings.texel_m);

  // Publish exactly the window the last frame's resolve completed, at the same size.
  HeightField field;
  state.publish = false;
  if (state.resolved && state.history_valid && state.resolution == r) {
    state.publish = t == state.texel_m;
    if (state.publish) {
      state.published_parity = state.parity;
      field.published = Window(state.origin_x, state.origin_z, t, r);
    }
  }
  state.resolved = false;
  state.enabled = settings.enabled;
  if (!settings.enabled) {
    state.history_valid = false;
    return field;
  }

  const std::int64_t nx = WindowOrigin(input.position[0], t, r);
  const std::int64_t nz = WindowOrigin(input.position[2], t, r);
  const std::int64_t dx = nx - state.origin_x;
  const std::int64_t dz = nz - state.origin_z;
  const std::int64_t side = r;
  if (state.resolution != r || state.texel_m != t || dx <= -side || dx >= side || dz <= -side ||
      dz >= side) {
    state.history_valid = false;
  }
  state.origin_x = nx;
  state.origin_z = nz;
  state.texel_m = t;
  state.resolution = r;
  state.parity ^= 1;
  field.pending = Window(nx, nz, t, r);

  const std::uint32_t w = input.width < 2 ? 1 : input.width;
  const std::uint32_t h = input.height < 2 ? 1 : input.height;
  const std::uint32_t n = state.frame_count++;
  const std::uint32_t stride = SplatStride(settings.depth_stride);

  shader::DepthSplatPass& splat = state.splat_constants;
  splat = {};
  splat.inv_view_proj = InverseViewProjection(input.rotation, input.fov_y, input.near_m, w, h);
  splat.camera = {static_cast<float>(input.position[0]), static_cast<float>(input.position[1]),
                  static_cast<float>(input.position[2]), 0.0f};
  splat.viewport = {static_cast<float>(w), static_cast<float>(h)};
  splat.stride = stride;
  splat.jitter = SplatJitter(n, stride);
  splat.origin = {static_cast<std::int32_t>(nx), static_cast<std::int32_t>(nz)};
  splat.texel_m = t;
  splat.resolution = r;

  shader::ResolvePass& resolve = state.resolve_constants;
  resolve = {};
  resolve.shift = {static_cast<std::int32_t>(std::clamp(dx, -kMaxShift, kMaxShift)),
                   static_cast<std::int32_t>(std::clamp(dz, -kMaxShift, kMaxShift))};
  resolve.resolution = r;
  resolve.reset = state.history_valid ? 0u : 1u;
  resolve.dt = FrameDt(input.dt);
  resolve.hold_s = std::max(settings.hold_s, 0.0f);
  return field;
}

}  // namespace kemlin::world_shape::detail
