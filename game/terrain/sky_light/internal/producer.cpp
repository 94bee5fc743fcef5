#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "engine/render/api/renderer.h"
#include "game/terrain/sky_light/api/sky_light.h"
#include "game/terrain/sky_light/shader_list.h"
#include "game/terrain/sky_light/shaders/sky_records.h"

namespace kemlin::terrain::sky_light {
namespace {

constexpr std::uint32_t kSize = 256;
constexpr std::uint32_t kLevels = 5;
constexpr std::uint8_t kReadable = 0;
constexpr std::uint8_t kWritable = 1;

template <class T>
std::span<const std::byte> Bytes(const T& value) {
  return std::as_bytes(std::span(&value, 1));
}

void Fill(render::Renderer& r, std::uint32_t texture, std::uint32_t value) {
  const std::vector<std::uint32_t> image(kSize * kSize, value);
  for (std::uint32_t slice = 0; slice < kLevels; ++slice) r.UploadTexture(texture, slice, 0, image.data(), kSize * 4);
}

}  // namespace

std::unique_ptr<Producer> Producer::Create(render::Renderer& renderer, std::string* error) {
  auto p = std::make_unique<Producer>();
  auto texture = [&](render::TextureFormat format, std::string_view name) {
    return renderer.CreateTexture(render::TextureDesc{kSize, kSize, kLevels, 1, format, true, name});
  };
  p->sky_texture = texture(render::TextureFormat::R32Uint, "terrain sky light");
  p->horizon_texture = texture(render::TextureFormat::R32Uint, "terrain sun horizon");
  p->heights_texture = texture(render::TextureFormat::R32Sint, "terrain sky light heights");
  Fill(renderer, p->sky_texture, 0xFFFF8080u);
  Fill(renderer, p->heights_texture, 0x80000000u);
  p->tiles_buffer = renderer.CreateBuffer(
      render::BufferDesc{kMaxBakeTiles * sizeof(gpu::UpdateTile), sizeof(gpu::UpdateTile), false, false,
                         "terrain sky light tiles"});
  p->layer_buffer = renderer.CreateBuffer(render::BufferDesc{sizeof(gpu::SkyLayer), 0, false, false, "terrain sky light layer"});
  p->bake_buffer = renderer.CreateBuffer(render::BufferDesc{sizeof(gpu::SkyBake), 0, false, false, "terrain sky light bake"});
  const render::ShaderBlobs reset = shaders::sky_reset();
  const render::ShaderBlobs sky = shaders::clipmap_sky();
  p->reset_pipeline = renderer.CreateComputePipeline(reset);
  p->sky_pipeline = renderer.CreateComputePipeline(sky);
  if (p->reset_pipeline == 0 || p->sky_pipeline == 0) {
    if (error != nullptr) *error = "terrain sky light pipelines failed to compile";
    return nullptr;
  }
  return p;
}

DescriptorHandle Producer::Descriptor(render::Renderer& r) {
  const Sun sun{sun_x.load(std::memory_order_relaxed), sun_y.load(std::memory_order_relaxed),
                sun_z.load(std::memory_order_relaxed), sun_known.load(std::memory_order_relaxed)};
  gpu::SkyLayer layer = SunConstants(sun, horizon_softness.load(std::memory_order_relaxed),
                                     horizon_strength.load(std::memory_order_relaxed));
  layer.sky = DescriptorHandle{r.TextureReadIndex(sky_texture), 0};
  layer.horizon = DescriptorHandle{r.TextureReadIndex(horizon_texture), 0};
  r.UploadBuffer(layer_buffer, Bytes(layer), 0);
  return DescriptorHandle{r.BufferReadIndex(layer_buffer), 0};
}

void Producer::Frame(const LayerFrame& frame) {
  if (frame.renderer == nullptr || frame.clipmap == nullptr) return;
  render::Renderer& r = *frame.renderer;
  const gpu::ClipmapConstants& clipmap = *frame.clipmap;
  scheduler.budget = tiles_per_frame.load(std::memory_order_relaxed);
  const std::size_t updates = frame.update_tiles == nullptr ? 0 : frame.update_tile_count;
  scheduler.Plan({frame.update_tiles, updates}, clipmap, frame.backlog);

  const std::size_t n = std::min(scheduler.out.size(), kMaxBakeTiles);
  if (n > 0) r.UploadBuffer(tiles_buffer, std::as_bytes(std::span(scheduler.out.data(), n)), 0);
  gpu::SkyBake bake{};
  bake.clipmap = frame.clipmap_handle;
  bake.sky = DescriptorHandle{r.TextureWriteIndex(sky_texture), 0};
  bake.horizon = DescriptorHandle{r.TextureWriteIndex(horizon_texture), 0};
  bake.baked_height = DescriptorHandle{r.TextureWriteIndex(heights_texture), 0};
  bake.tiles = DescriptorHandle{r.BufferReadIndex(tiles_buffer), 0};
  bake.tile_count = static_cast<std::uint32_t>(n);
  r.UploadBuffer(bake_buffer, Bytes(bake), 0);

  auto writable = [&] {
    for (const std::uint32_t t : {sky_texture, horizon_texture, heights_texture}) r.RequireTextureState(t, kWritable);
  };
  if (clipmap.update_tile_count != 0) {
    writable();
    r.Dispatch(reset_pipeline, bake_buffer, clipmap.update_tile_count, 1, 1);
  }
  if (n > 0) {
    writable();
    r.Dispatch(sky_pipeline, bake_buffer, static_cast<std::uint32_t>(n), 1, 1);
  }
  r.RequireTextureState(sky_texture, kReadable);
  r.RequireTextureState(horizon_texture, kReadable);
}

Layer Producer::MakeLayer(std::shared_ptr<Producer> producer) {
  Layer layer;
  layer.slot = kSkyLightSlot;
  layer.descriptor = [producer](const LayerFrame& frame) -> DescriptorHandle {
    return frame.renderer == nullptr ? DescriptorHandle{} : producer->Descriptor(*frame.renderer);
  };
  layer.update = [producer](const LayerFrame& frame) { producer->Frame(frame); };
  return layer;
}

}  // namespace kemlin::terrain::sky_light
