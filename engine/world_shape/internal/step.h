#pragma once

// The ShapeHeights frame step on plain values, and the rules it is made of.

#include <cstdint>

#include "engine/quality/api/tier.h"
#include "engine/world_shape/api/world_shape.h"
#include "engine/world_shape/internal/shape_state.h"

namespace kemlin::world_shape::detail {

// The quality table's row for a tier (the highest row not above it, else the lowest),
// absent fields taking the schema's defaults.
ShapeSettings ReadTierRow(quality::Tier tier);

// The requested size rounded down to a power of two, limited to 16..2048.
std::uint32_t EffectiveResolution(std::uint32_t requested);
// At least 0.05 m.
float EffectiveTexel(float requested);
// 0 counts as 1; at most 8.
std::uint32_t SplatStride(std::uint32_t depth_stride);
// Which pixel of the stride x stride block the splat reads in enabled frame n (0 first).
std::uint32_t SplatJitter(std::uint32_t n, std::uint32_t stride);
// NaN and infinities count as 0; limited to 0..0.1 s.
float FrameDt(float dt);
// Floor of the camera's texel minus half the window, in texels.
std::int64_t WindowOrigin(double position, float texel_m, std::uint32_t resolution);

// One frame's step: publish decision, window placement, history and the constants.
// `state.resolved` and `state.history_valid` carry the last frame's resolve. Returns the
// frame's HeightField.
HeightField StepShape(const ShapeSettings& settings, const ShapeInput& input, ShapeState& state);

}  // namespace kemlin::world_shape::detail
