#pragma once

// The terrain sky light producer's CPU side: the tile schedule of the sky bake, which
// follows the clipmap's height updates, and the sun constants the terrain's resolve shaders
// shade the ground's horizon with.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "game/terrain/api/layers.h"
#include "libs/kecs/api/kecs_fwd.h"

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

class Producer {
 public:
  // Creates the textures (sky open, no height baked), the buffers and both pipelines; null
  // with `error` set when a pipeline does not compile (what it created stays).
  static std::unique_ptr<Producer> Create(render::Renderer& renderer, std::string* error);
  // Slot 0: the layer function writes the sun constants, the frame function bakes.
  static Layer MakeLayer(std::shared_ptr<Producer> producer);

  DescriptorHandle Descriptor(render::Renderer& renderer);
  void Frame(const LayerFrame& frame);

  std::uint32_t sky_texture = 0, horizon_texture = 0, heights_texture = 0;
  std::uint32_t tiles_buffer = 0, layer_buffer = 0, bake_buffer = 0;
  std::uint32_t reset_pipeline = 0, sky_pipeline = 0;
  SkyScheduler scheduler;  // frame thread only
  std::atomic<std::uint32_t> tiles_per_frame{0};
  std::atomic<float> horizon_softness{0.0f};
  std::atomic<float> horizon_strength{1.0f};
  std::atomic<float> sun_x{0.0f}, sun_y{1.0f}, sun_z{0.0f};
  std::atomic<bool> sun_known{false};
};

// Without a renderer it registers its components and stops; a pipeline that does not
// compile logs "terrain sky light disabled: {}" and leaves slot 0 empty.
class SkyLight {
 public:
  explicit SkyLight(kecs::world& world);
};

}  // namespace kemlin::terrain::sky_light
