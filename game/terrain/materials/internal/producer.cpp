#include "game/terrain/materials/internal/producer.h"

#include <cstring>
#include <span>

#include "engine/log/api/log.h"
#include "engine/math/api/maths.h"
#include "engine/quality/api/tier.h"
#include "engine/render/api/renderer.h"
#include "game/terrain/materials/api/layer_textures.h"
#include "game/terrain/materials/api/look.h"
#include "game/terrain/materials/internal/compile.h"
#include "game/terrain/materials/internal/material_look_data_file.h"
#include "game/terrain/materials/internal/quality_data_file.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain::materials {

static_assert(sizeof(TerrainShading) == sizeof(gpu::TerrainShading));

std::uint32_t PackTierWord(std::uint32_t layers, bool triplanar, bool hex_tiling) {
  const std::uint32_t count = layers < 3 ? 2 : (layers >= 4 ? 4 : 3);
  return count | (triplanar ? kTriplanarBit : 0u) | (hex_tiling ? kHexTilingBit : 0u);
}

float DecodeSrgbByte(std::uint8_t byte) {
  const float v = static_cast<float>(byte) / 255.0f;
  if (v <= 0.04045f) return v / 12.92f;
  return static_cast<float>(math::Pow(static_cast<double>((v + 0.055f) / 1.055f), static_cast<double>(2.4f)));
}

std::unique_ptr<Producer> Producer::Create(render::Renderer& renderer) {
  auto producer = std::make_unique<Producer>();
  producer->block.layers = 2;
  render::TextureDesc texture;
  texture.width = kLayerSize;
  texture.height = kLayerSize;
  texture.depth_or_slices = static_cast<std::uint32_t>(kGroundLayers);
  texture.mips = kLayerMips;
  texture.format = render::TextureFormat::Srgba8Unorm;
  texture.name = "terrain layer albedo";
  producer->albedo_texture = renderer.CreateTexture(texture);
  texture.format = render::TextureFormat::Rgba8Unorm;
  texture.name = "terrain layer normal";
  producer->normal_texture = renderer.CreateTexture(texture);
  render::BufferDesc buffer;
  buffer.byte_size = sizeof(gpu::MaterialLayer);
  buffer.name = "terrain material layer";
  producer->layer_buffer = renderer.CreateBuffer(buffer);
  producer->Generate(renderer);
  return producer;
}

void Producer::Generate(render::Renderer& renderer) {
  // Taken before compiling, so a look that fails is not tried again every frame.
  generated_from = MaterialLookRoot();
  CompiledLook look;
  CompileLookRoot(look, generated_from);
  if (!look.error.empty()) {
    KEMLIN_LOG_WARNING("{}; keeping the last good layers", look.error);
    return;
  }
  LayerTextures textures;
  SynthesizeLayers(textures, look.layers.data(), look.layers.size(), look.cavity_strength, look.cavity_min);
  std::memcpy(&block.shading, &look.shading, sizeof(look.shading));
  for (std::size_t i = 0; i < kGroundLayers; ++i) {
    const std::uint8_t* smallest = textures.albedo.data() + i * kSliceBytes + kMipOffsets[kLayerMips - 1];
    block.mean[i] = {DecodeSrgbByte(smallest[0]), DecodeSrgbByte(smallest[1]), DecodeSrgbByte(smallest[2]), 0.0f};
  }
  uploaded_word = -1;
  for (std::uint32_t slice = 0; slice < kGroundLayers; ++slice) {
    for (std::uint32_t mip = 0; mip < kLayerMips; ++mip) {
      const std::size_t offset = slice * kSliceBytes + kMipOffsets[mip];
      const std::uint32_t pitch = (kLayerSize >> mip) * 4;
      renderer.UploadTexture(albedo_texture, slice, mip, textures.albedo.data() + offset, pitch);
      renderer.UploadTexture(normal_texture, slice, mip, textures.normal.data() + offset, pitch);
    }
  }
}

DescriptorHandle Producer::Descriptor(const LayerFrame& frame) {
  render::Renderer& renderer = *frame.renderer;
  if (MaterialLookRoot() != generated_from) Generate(renderer);
  const std::uint32_t word = tier_word.load(std::memory_order_relaxed);
  if (static_cast<std::int32_t>(word) != uploaded_word) {
    gpu::MaterialLayer copy = block;
    copy.albedo = {renderer.TextureReadIndex(albedo_texture), 0};
    copy.normal = {renderer.TextureReadIndex(normal_texture), 0};
    copy.layers = word & 0xFFu;
    copy.flags = ((word >> 9) & 1u) | ((word >> 7) & 2u);
    renderer.UploadBuffer(layer_buffer, std::as_bytes(std::span(&copy, 1)), 0);
    uploaded_word = static_cast<std::int32_t>(word);
  }
  if (kecs::world* world = renderer.RenderWorld()) {
    const bool full = (word & 0xFFu) >= 3 || (word & (kTriplanarBit | kHexTilingBit)) != 0;
    world->set(FullResolve{full});
  }
  return {renderer.BufferReadIndex(layer_buffer), 0};
}

Layer Producer::MakeLayer(std::shared_ptr<Producer> producer) {
  Layer layer;
  layer.slot = kMaterialsSlot;
  layer.descriptor = [producer = std::move(producer)](const LayerFrame& frame) { return producer->Descriptor(frame); };
  return layer;
}

void Producer::SetTier(const config::Quality* quality, std::uint8_t tier) {
  const auto* rows = quality->tiers();
  const std::size_t row = quality::PickTier(
      rows->size(), [rows](std::size_t i) { return static_cast<quality::Tier>(rows->Get(static_cast<::flatbuffers::uoffset_t>(i))->tier()); },
      tier);
  const config::TierSettings* settings = rows->Get(static_cast<::flatbuffers::uoffset_t>(row));
  tier_word.store(PackTierWord(settings->layers(), settings->triplanar(), settings->hex_tiling()),
                  std::memory_order_relaxed);
}

}  // namespace kemlin::terrain::materials
