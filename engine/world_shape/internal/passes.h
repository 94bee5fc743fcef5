#pragma once

// The five passes of the world shape: their declarations and what each records from the
// frame's copy (null when the render world has none).

#include <cstdint>

#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/world_shape/internal/shape_state.h"

namespace kemlin::world_shape::detail {

// `maps` is the side of both maps and of the splat buffer, `published` that of
// "ShapeHeights"; 0 is declared as 1.
render::pass::Declaration DeclareMaps(std::uint32_t maps);
render::pass::Declaration DeclarePublish(std::uint32_t published);
render::pass::Declaration DeclareSplatClear(std::uint32_t maps);
render::pass::Declaration DeclareDepthSplat();
render::pass::Declaration DeclareResolve();

void RecordPublish(const ShapeFrame* frame, render::pass::Recorder& recorder);
void RecordSplatClear(const ShapeFrame* frame, render::pass::Recorder& recorder);
void RecordDepthSplat(const ShapeFrame* frame, render::pass::Recorder& recorder);
// Also reports the frame as resolved through its feedback.
void RecordResolve(const ShapeFrame* frame, render::pass::Recorder& recorder);

// Thread groups of the splat: one thread per stride x stride block, 8 x 8 per group.
struct Groups {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const Groups&, const Groups&) = default;
};
Groups SplatGroups(float width, float height, std::uint32_t stride);

}  // namespace kemlin::world_shape::detail
