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

// The quality row in force for a tier (the highest row not above it, else the lowest):
// tiles per frame, the horizon softness in radians (at least 0.1°) and the strength
// clamped to 0 … 1.
struct SkyQuality {
  std::uint32_t tiles_per_frame = 0;
  float horizon_softness = 0.0f;
  float horizon_strength = 1.0f;
  friend bool operator==(const SkyQuality&, const SkyQuality&) = default;
};
SkyQuality ReadSkyQuality(std::uint8_t tier);

// The sun members of the layer record (its two descriptors left 0). `softness` in radians.
gpu::SkyLayer SunConstants(const Sun& sun, float softness, float strength);

}  // namespace kemlin::terrain::sky_light
