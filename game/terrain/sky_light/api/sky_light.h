#pragma once

// The terrain sky light producer's CPU side: the tile schedule of the sky bake, which
// follows the clipmap's height updates, and the sun constants the terrain's resolve shaders
// shade the ground's horizon with.

#include <cstdint>
#include <span>
#include <vector>

#include "game/terrain/shaders/terrain_records.h"

namespace kemlin::terrain::sky_light {

// Distinct tiles the five level windows can hold at once (5 × 33 × 33).
inline constexpr std::size_t kMaxBakeTiles = 5'445;

struct SkyScheduler {
  std::uint32_t budget = 0;             // tiles per frame; 0 bakes the whole queue
  std::vector<gpu::UpdateTile> queue;   // waiting to be baked
  std::vector<gpu::UpdateTile> out;     // this frame's tiles

  // Queues the neighbourhood of each update tile, drops tiles whose window moved on, orders
  // the queue finest level and nearest the window centre first without duplicates, then
  // takes this frame's tiles (none while the clipmap has a backlog).
  void Plan(std::span<const gpu::UpdateTile> updates, const gpu::ClipmapConstants& clipmap, std::uint64_t backlog);
};

struct Sun {
  float x = 0.0f, y = 1.0f, z = 0.0f;  // towards the sun, y up
  bool known = false;                   // no view has delivered it yet: no horizon shadow
};

// The sun members of the layer record (its two descriptors left 0). `softness` in radians.
gpu::SkyLayer SunConstants(const Sun& sun, float softness, float strength);

}  // namespace kemlin::terrain::sky_light
