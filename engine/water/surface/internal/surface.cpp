#include <span>

#include "engine/render/pass/api/recorder.h"
#include "engine/water/api/water_module.h"
#include "engine/water/surface/api/water_surface.h"
#include "engine/water/surface/internal/water_look_data_file.h"

namespace kemlin::water {
namespace {

void CopyRgb(const config::Rgb* rgb, float (&out)[3]) {
  if (rgb == nullptr) return;
  out[0] = rgb->r();
  out[1] = rgb->g();
  out[2] = rgb->b();
}

GpuHandle Handle(render::pass::ViewHandle view) { return {view.index, view.reserved}; }

template <class T>
render::pass::Bytes BytesOf(const T& block) {
  return std::as_bytes(std::span<const T, 1>(&block, 1));
}

}  // namespace

WaterLookBlock CurrentWaterLookBlock() {
  const config::WaterLook& t = *CurrentWaterLook();
  WaterLookBlock b;
  CopyRgb(t.absorption(), b.absorption);
  b.f0 = t.f0();
  CopyRgb(t.scatter_albedo(), b.scatter_albedo);
  b.wave_fade_m = t.wave_fade_m();
  if (const auto* waves = t.waves()) {
    for (flatbuffers::uoffset_t k = 0; k < waves->size() && k < 4; ++k) {
      const config::Wave* w = waves->Get(k);
      if (w == nullptr) continue;
      b.waves[k][0] = w->direction_x();
      b.waves[k][1] = w->direction_z();
      b.waves[k][2] = w->wavenumber();
      b.waves[k][3] = w->amplitude_m();
    }
  }
  b.sky_roughness = t.sky_roughness();
  b.glint_power = t.glint_power();
  b.glint = t.glint();
  b.sun_ambient = t.sun_ambient();
  b.shore_foam_depth_m = t.shore_foam_depth_m();
  b.shore_foam = t.shore_foam();
  b.fast_foam_speed = t.fast_foam_speed();
  b.fast_foam_depth_m = t.fast_foam_depth_m();
  b.fast_foam = t.fast_foam();
  b.foam_brightness = t.foam_brightness();
  return b;
}

render::pass::Declaration TilesDeclaration(std::uint32_t tile_capacity) {
  using render::pass::Usage;
  render::pass::Declaration d;
  d.stage = 1;
  d.order = 829;
  render::pass::BufferCreate tiles;
  tiles.name = kTilesBuffer;
  tiles.byte_size = 4ull * tile_capacity;
  tiles.stride = 4;
  render::pass::BufferLists::Append(d.buffers, tiles);
  render::pass::BufferCreate args;
  args.name = kTileArgsBuffer;
  args.byte_size = 16;
  args.stride = 4;
  args.indirect_args = 1;
  render::pass::BufferLists::Append(d.buffers, args);
  d.Access(kWaterFieldTexture, false);
  d.Access(kSceneDepth, false);
  // Created here, so already written: these add nothing.
  d.Access(kTilesBuffer, true);
  d.Access(kTileArgsBuffer, true);
  return d;
}

render::pass::Declaration SurfaceDeclaration() {
  using render::pass::Usage;
  render::pass::Declaration d;
  d.stage = 1;
  d.order = 830;
  d.Access(kWaterFieldTexture, false);
  d.Access(kSceneDepth, false);
  d.Access(kHdr, true);
  d.Access(kTilesBuffer, false);
  d.Read(kTileArgsBuffer, Usage::kIndirectRead, false);
  // Reached through the frame's lighting inputs: declared so they stay alive for this pass.
  d.Read("ShadowAtlas", Usage::kRead, true);
  d.Read("ShadowPageTable", Usage::kRead, true);
  d.Read("ShadowConstants", Usage::kConstantRead, true);
  d.Read("CloudShadowMap", Usage::kRead, true);
  d.Read("SkyLighting", Usage::kRead, true);
  d.Read("SkySpecular", Usage::kRead, true);
  return d;
}

void RecordTiles(render::pass::Recorder& recorder, const detail::SurfaceFrame* frame) {
  // First, whatever follows: a skipped classification leaves the surface no work.
  recorder.ClearBuffer(kTileArgsBuffer, 0);
  if (frame == nullptr || frame->tiles_pipeline == 0) return;
  const render::pass::TextureSize field = recorder.TextureExtent(kWaterFieldTexture);
  if (field.width != frame->field_width || field.height != frame->field_height) return;
  const render::pass::TextureSize depth = recorder.TextureExtent(kSceneDepth);
  if (depth.width != frame->tiles.width || depth.height != frame->tiles.height) return;
  const std::uint32_t tx = (frame->tiles.width + 7) / 8;
  const std::uint32_t ty = (frame->tiles.height + 7) / 8;
  if (static_cast<std::uint64_t>(tx) * ty > frame->tile_capacity) return;
  WaterTilesPass block = frame->tiles;
  block.field = Handle(recorder.ReadTexture(kWaterFieldTexture));
  block.depth = Handle(recorder.ReadTexture(kSceneDepth));
  block.tiles = Handle(recorder.WriteBuffer(kTilesBuffer));
  block.args = Handle(recorder.WriteBuffer(kTileArgsBuffer));
  recorder.Dispatch(frame->tiles_pipeline, BytesOf(block), (tx + 7) / 8, (ty + 7) / 8, 1);
}

void RecordSurface(render::pass::Recorder& recorder, const detail::SurfaceFrame* frame) {
  if (frame == nullptr || frame->surface_pipeline == 0) return;
  const render::pass::TextureSize field = recorder.TextureExtent(kWaterFieldTexture);
  if (field.width != frame->field_width || field.height != frame->field_height) return;
  WaterSurfacePass block = frame->surface;
  block.field = Handle(recorder.ReadTexture(kWaterFieldTexture));
  block.depth = Handle(recorder.ReadTexture(kSceneDepth));
  block.hdr = Handle(recorder.WriteTexture(kHdr));
  block.tiles = Handle(recorder.ReadBuffer(kTilesBuffer));
  recorder.DispatchIndirect(frame->surface_pipeline, BytesOf(block), kTileArgsBuffer, 0);
}

}  // namespace kemlin::water
