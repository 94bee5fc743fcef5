// The materials producer: the layer textures, the `MaterialLayer` block and the tier word.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "game/terrain/api/layers.h"
#include "game/terrain/shaders/terrain_records.h"

namespace kemlin::render {
class Renderer;
}
namespace kemlin::terrain::materials {
namespace config {
struct MaterialLook;
struct Quality;
}  // namespace config

// Bits 0-7 layers blended (2 to 4), bit 8 triplanar, bit 9 hex tiling.
inline constexpr std::uint32_t kTriplanarBit = 1u << 8;
inline constexpr std::uint32_t kHexTilingBit = 1u << 9;

class Producer {
 public:
  static std::unique_ptr<Producer> Create(render::Renderer& renderer);
  // Rebuilds the layers from the look in force; a look that does not compile is logged
  // once and the last good layers stay.
  void Generate(render::Renderer& renderer);
  static Layer MakeLayer(std::shared_ptr<Producer> producer);
  // The layer's descriptor call: regenerates after a new look, uploads the block when the
  // tier word changed, sets FullResolve.
  DescriptorHandle Descriptor(const LayerFrame& frame);
  void SetTier(const config::Quality* quality, std::uint8_t tier);

  std::uint32_t albedo_texture = 0;
  std::uint32_t normal_texture = 0;
  std::uint32_t layer_buffer = 0;
  std::atomic<std::uint32_t> tier_word{2};
  gpu::MaterialLayer block{};
  std::int32_t uploaded_word = -1;
  const config::MaterialLook* generated_from = nullptr;
};

// The tier word a quality row packs to.
std::uint32_t PackTierWord(std::uint32_t layers, bool triplanar, bool hex_tiling);
// Linear value of an sRGB-encoded byte.
float DecodeSrgbByte(std::uint8_t byte);

// The material look and quality roots in force (built-in until a file is accepted).
const config::MaterialLook* MaterialLookRoot();
const config::Quality* MaterialsQualityRoot();

}  // namespace kemlin::terrain::materials
