#pragma once

// The erosion layer producer: copies the world's erosion-map height deltas into a GPU
// buffer once per published map and hands the terrain layer slot 3 a record pointing at it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "game/terrain/api/layers.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::worldgen {
struct ErosionMap;
}

namespace kemlin::terrain::erosion {

// 513 × 513 deltas in centimetres followed by the outside height.
inline constexpr std::uint64_t kDeltaBytes = 1'052'680;

class Producer {
 public:
  // Creates both buffers and writes the layer record once.
  static std::unique_ptr<Producer> Create(render::Renderer& renderer);
  // Makes the map (possibly empty) the one the next frame uploads.
  void Publish(std::shared_ptr<const worldgen::ErosionMap> map);
  static Layer MakeLayer(std::shared_ptr<Producer> producer);

  std::uint32_t delta_buffer = 0;
  std::uint32_t layer_buffer = 0;
  std::mutex mutex;
  std::vector<std::shared_ptr<const worldgen::ErosionMap>> kept_maps;  // every map published
  std::atomic<const worldgen::ErosionMap*> published{nullptr};
  std::atomic<std::uint32_t> generation{0};
  std::uint32_t seen_generation = 0;                 // render thread only
  const worldgen::ErosionMap* uploaded = nullptr;    // render thread only

  // The layer function: uploads a newly published map, then answers the record's handle
  // (0 while no usable map is uploaded).
  DescriptorHandle Descriptor(render::Renderer& renderer);
};

// Without a renderer in render::Service it registers its components and stops.
class Erosion {
 public:
  explicit Erosion(kecs::world& world);
};

}  // namespace kemlin::terrain::erosion
