#pragma once

// The world shape's own records: the frame step's state and pipelines (render world), the
// per-frame copy the passes record from, and the names of the passes and resources.

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/world_shape/shaders/shape_common.h"

namespace kemlin::render {
class ShaderLibrary;
}

namespace kemlin::world_shape::detail {

inline constexpr const char* kMapsPass = "ShapeHeightsMaps";
inline constexpr const char* kPublishPass = "ShapeHeightsPublish";
inline constexpr const char* kClearPass = "ShapeSplatClear";
inline constexpr const char* kSplatPass = "ShapeDepthSplat";
inline constexpr const char* kResolvePass = "ShapeHeightsResolve";

inline constexpr const char* kMapA = "ShapeHeightsA";
inline constexpr const char* kMapB = "ShapeHeightsB";
inline constexpr const char* kPublished = "ShapeHeights";
inline constexpr const char* kSplat = "ShapeSplat";
inline constexpr const char* kSceneDepth = "SceneDepth";

// Render world, machine-local: what the ShapeHeights step keeps from frame to frame. Only
// the step touches it; the passes record from the frame's copy (ShapeFrame).
struct ShapeState {
  std::int64_t origin_x = 0;
  std::int64_t origin_z = 0;
  float texel_m = 0;
  std::uint32_t resolution = 0;
  std::uint8_t parity = 0;  // map this frame's resolve writes: 0 "ShapeHeightsA", 1 "ShapeHeightsB"
  bool history_valid = false;  // the other map holds an overlapping window of the same size
  bool resolved = false;       // the resolve of the last stepped frame was recorded
  std::uint32_t published_parity = 0;
  bool publish = false;
  bool enabled = false;
  std::uint32_t frame_count = 0;  // enabled frames so far
  shader::DepthSplatPass splat_constants{};
  shader::ResolvePass resolve_constants{};
};

// Render world, machine-local; a handle of 0 means no pipeline.
struct ShapePipelines {
  render::ShaderLibrary* shaders = nullptr;  // the library the handles came from (not owned)
  std::uint32_t depth_splat = 0;
  std::uint32_t resolve = 0;
};

// What a frame's resolve reports back to the next step. Written by the resolve's record
// callback (possibly on a job worker, possibly while the next step runs), read and
// consumed by the step.
struct ShapeFeedback {
  std::atomic<std::uint32_t> resolved_frame{0};  // frame number of the last recorded resolve
};

// The passes' copy of one frame: the step's state and pipelines as the step left them, and
// the frame's number (frame_count after it; 0 for a frame that resolves nothing). A new
// copy replaces the old one only between frames, so a frame's passes all read the same
// values while the next step runs. Game world (the step's output) and render world (what
// the passes read; the same singleton without a separate render world).
struct ShapeFrame {
  ShapeState state;
  std::uint32_t depth_splat = 0;
  std::uint32_t resolve = 0;
  std::uint32_t frame = 0;
  std::shared_ptr<ShapeFeedback> feedback;
};

}  // namespace kemlin::world_shape::detail
