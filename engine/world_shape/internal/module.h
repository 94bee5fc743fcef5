#pragma once

// The module's frame step on worlds, and the pipelines it keeps made.

#include <cstdint>
#include <memory>

#include "engine/world_shape/internal/shape_state.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::world_shape::detail {

// The sizes last declared for the maps (and the splat buffer) and for "ShapeHeights".
struct Shape {
  std::uint32_t maps_resolution = 1;
  std::uint32_t published_resolution = 1;
};

// Pass entities of the render world, in creation order.
struct ShapePasses {
  kecs::entity_t maps = 0;
  kecs::entity_t publish = 0;
  kecs::entity_t clear = 0;
  kecs::entity_t splat = 0;
  kecs::entity_t resolve = 0;
};

// The render world named by RenderWorldRef, else the game world.
kecs::world RenderWorldOf(const kecs::world& game);

// Makes both pipelines when the game world's shader library differs from the one the
// render world's ShapePipelines came from (none without a library).
void EnsurePipelines(const kecs::world& game, const kecs::world& render);

// The ShapeHeights step: takes the last frame's resolve report, steps the state, sets
// HeightField and the frame's copy (ShapeFrame) in the game world, and declares the passes
// again when a size changes. Does nothing without ShapeSettings or the render world's
// ShapeState.
void RunShapeStep(const kecs::world& game, Shape& shape, const ShapePasses& passes,
                  const std::shared_ptr<ShapeFeedback>& feedback);

}  // namespace kemlin::world_shape::detail
