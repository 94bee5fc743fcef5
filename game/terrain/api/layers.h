#pragma once

// The layer slots through which producer modules (sky light 0, materials 1, forest canopy
// 2, erosion 3) hand their per-ground GPU data to the terrain. The terrain pass calls each
// slot's `descriptor` before it uploads the clipmap constants (the handle lands in the
// constants' `layers`) and, for the slots whose `descriptor` ran, `update` after the
// clipmap refresh of the same frame.

#include <array>
#include <cstdint>
#include <functional>

#include "game/terrain/shaders/terrain_records.h"

namespace kecs {
class world;
}
namespace kemlin::render {
class Renderer;
}

namespace kemlin::terrain {

using gpu::DescriptorHandle;

inline constexpr std::uint32_t kLayerSlots = 8;
inline constexpr std::uint32_t kSkyLightSlot = 0;
inline constexpr std::uint32_t kMaterialsSlot = 1;
inline constexpr std::uint32_t kCanopySlot = 2;
inline constexpr std::uint32_t kErosionSlot = 3;

// Valid only during the call it is passed to.
struct LayerFrame {
  render::Renderer* renderer = nullptr;
  const gpu::ClipmapConstants* clipmap = nullptr;  // `layers` still filling during descriptor calls
  DescriptorHandle clipmap_handle;                 // read view of "terrain constants"
  const gpu::UpdateTile* update_tiles = nullptr;
  std::uint64_t update_tile_count = 0;  // at most 5120
  std::uint64_t backlog = 0;            // tiles known but not refreshed this frame
};

struct Layer {
  std::uint32_t slot = kLayerSlots;  // no slot
  std::function<DescriptorHandle(const LayerFrame&)> descriptor;
  std::function<void(const LayerFrame&)> update;
};

// Render-world singleton (trait Local): slot i at index i.
struct Layers {
  std::array<Layer, kLayerSlots> slots;

  // Takes the layer when its slot is 0 to 7 and holds no `descriptor` yet; otherwise
  // changes nothing. Either way the argument's functions are gone on return.
  bool Add(Layer layer);
};

// Render-world singleton: the materials layer asks the near ground for the full resolve.
struct FullResolve {
  bool value = false;
};

// Registers Layers (Local, singleton) and FullResolve in the render world.
void RegisterLayerTypes(kecs::world& render_world);
// The singleton, created with default slots when absent.
Layers& EnsureLayers(kecs::world& render_world);

}  // namespace kemlin::terrain
