#include "game/terrain/api/terrain_pass.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "engine/render/api/renderer.h"
#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/recorder.h"
#include "game/terrain/shaders/shader_list.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain {
namespace {

namespace sh = kemlin::terrain::shaders;
using render::pass::Usage;

constexpr std::string_view kFailed = "terrain pipelines failed to compile";
constexpr std::string_view kDrawArgs = "TerrainDrawArgs";
constexpr std::string_view kDrawTiles = "TerrainDrawTiles";
constexpr std::uint32_t kDrawTilesBytes = 19220;
constexpr std::uint32_t kPageHeightPitch = 260;
constexpr std::uint32_t kPageBandPitch = 65;
constexpr std::uint32_t kRtVerticesPerLevel = 15625;
constexpr std::uint32_t kRtTrianglesPerLevel = 30752;
constexpr std::array<std::uint32_t, 4> kDrawArgsInit{384, 0, 0, 0};

template <class T>
std::span<const std::byte> Bytes(const T& value) {
  return std::as_bytes(std::span<const T, 1>(&value, 1));
}

DescriptorHandle Handle(std::uint32_t index) { return {index, 0}; }

}  // namespace

struct TerrainPass::State {
  render::Renderer* renderer = nullptr;
  std::uint32_t layer_mask = 0;
  std::optional<ClipmapFrame> frame;
  std::uint32_t height_pages = 0, biome_pages = 0, clipmap_texture = 0;
  std::uint32_t page_table = 0, update_tiles = 0, constants = 0;
  std::uint32_t params = 0, resolve_params = 0, far_resolve_params = 0;
  std::uint32_t draw_args = 0, draw_tiles = 0;
  std::uint32_t update_pipeline = 0, cull_near = 0, cull_shadow = 0, draw_pipeline = 0, shadow_pipeline = 0,
                resolve_pipeline = 0, full_resolve_pipeline = 0, far_resolve_pipeline = 0, far_pipeline = 0;
  std::uint32_t resolve_constants = 0, far_resolve_constants = 0;
  gpu::ClipmapConstants drawn_constants{};
  WindSampler lawn_wind{};
  std::uint32_t lawn_look = 0;
  GrassLook last_lawn_look{};
  bool lawn_look_uploaded = false;
  bool drawn = false;
  std::uint32_t near_kind = 0;
  bool updated = false;
  bool mesh_shaders = false;
  render::RayTracingGeometry rt_mesh{};
  std::uint32_t rt_pipeline = 0;
  std::array<gpu::ivec4, kClipmapMaxLevels> rt_levels{};
  std::uint32_t rt_level_count = 0;
  bool rt_valid = false;
  bool rt_tried = false;
  VisibilityInputs inputs{};

  void FrameUpdate();
  void RecordFrame(render::pass::Recorder& recorder);
  void Shadows();
  void Resolve(const VisibilityInputs& in, bool near);
};

GrassLook DefaultGrassLook() {
  GrassLook look{};
  look.species_count = 1;
  look.max_height = 1.0f;
  auto lanes = [](float v) { return gpu::vec4{v, v, v, v}; };
  look.species.weight_base = {1.0f, 0.0f, 0.0f, 0.0f};
  for (gpu::vec4* row : {&look.species.height, &look.species.width, &look.species.lean, &look.species.taper,
                         &look.species.head_width, &look.species.color_r, &look.species.color_g,
                         &look.species.color_b, &look.species.indicator_hi}) {
    *row = lanes(1.0f);
  }
  look.species.head_start = lanes(2.0f);
  look.species.indicator_row = lanes(-1.0f);
  return look;
}

bool GrassLookEquals(const GrassLook& a, const GrassLook& b) { return a == b; }

std::unique_ptr<TerrainPass> TerrainPass::Create(render::Renderer& r, std::string* error) {
  auto s = std::make_shared<State>();
  s->renderer = &r;
  s->drawn_constants.level_count = kClipmapMaxLevels;
  s->last_lawn_look = DefaultGrassLook();
  s->mesh_shaders = r.DeviceInfo().mesh_shaders;

  using render::TextureFormat;
  s->height_pages = r.CreateTexture({65, 65, kClipmapPages, 1, TextureFormat::R32Sint, false, "terrain height pages"});
  s->biome_pages = r.CreateTexture({65, 65, kClipmapPages, 1, TextureFormat::R8Uint, false, "terrain biome pages"});
  s->clipmap_texture = r.CreateTexture({256, 256, kClipmapMaxLevels, 1, TextureFormat::R32Sint, true, "terrain clipmap"});
  s->page_table = r.CreateBuffer({kPageTableEntries * sizeof(PageEntry), 16, false, false, "terrain page table"});
  s->update_tiles = r.CreateBuffer({kTileLimit * sizeof(UpdateTile), 16, false, false, "terrain update tiles"});
  s->constants = r.CreateBuffer({sizeof(gpu::ClipmapConstants), 0, false, false, "terrain constants"});
  s->resolve_constants = r.CreateBuffer({sizeof(gpu::ClipmapConstants), 0, false, false, "terrain resolve constants"});
  s->far_resolve_constants =
      r.CreateBuffer({sizeof(gpu::ClipmapConstants), 0, false, false, "terrain far resolve constants"});
  s->lawn_look = r.CreateBuffer({sizeof(GrassLook), 0, false, false, "terrain lawn look"});

  s->update_pipeline = r.CreateComputePipeline(sh::clipmap_update());
  s->resolve_pipeline = r.CreateComputePipeline(sh::terrain_resolve());
  s->full_resolve_pipeline = r.CreateComputePipeline(sh::terrain_resolve_full());
  s->far_resolve_pipeline = r.CreateComputePipeline(sh::terrain_resolve_far());

  auto params_buffer = [&](std::string_view name, std::uint32_t constants) {
    const std::uint32_t buffer = r.CreateBuffer({sizeof(TerrainDraw), 0, false, false, name});
    if (buffer != 0) r.UploadBuffer(buffer, Bytes(TerrainDraw{Handle(r.BufferReadIndex(constants)), {}, {}, {}}), 0);
    return buffer;
  };
  s->resolve_params = params_buffer("terrain resolve params", s->resolve_constants);
  s->far_resolve_params = params_buffer("terrain far resolve params", s->far_resolve_constants);

  // The resolvers hold the state: a pass that fails below stays alive, drawn false.
  const std::uint32_t near = r.AddVisibilityResolverReading(
      [s](render::PassContext&) { s->Resolve(s->inputs, true); }, {});
  const std::uint32_t far = r.AddVisibilityResolverReading(
      [s](render::PassContext&) { s->Resolve(s->inputs, false); }, {});
  s->near_kind = (near != 0 && far == near + 1) ? near : 0;
  if (s->near_kind != 0) {
    r.MarkMaterialVrs(static_cast<std::uint8_t>(s->near_kind));
    r.MarkMaterialVrs(static_cast<std::uint8_t>(s->near_kind + 1));
  }

  if (s->mesh_shaders) {
    s->draw_pipeline = r.CreateMeshPipeline(sh::terrain_as(), sh::terrain_ms(), sh::terrain_ps(), false);
    s->shadow_pipeline = r.CreateMeshShadowPipeline(sh::terrain_shadow_as(), sh::terrain_ms());
  } else {
    s->draw_args = r.CreateBuffer({16, 4, true, true, "terrain draw args"});
    s->draw_tiles = r.CreateBuffer({kDrawTilesBytes, 4, true, false, "terrain draw tiles"});
    s->cull_near = r.CreateComputePipeline(sh::terrain_cull());
    s->cull_shadow = r.CreateComputePipeline(sh::terrain_shadow_cull());
    s->draw_pipeline = r.CreateVertexPipeline(sh::terrain_vs(), sh::terrain_ps_vertex(), false);
    s->shadow_pipeline = r.CreateShadowPipeline(sh::terrain_vs(), {});
  }
  s->params = r.CreateBuffer({sizeof(TerrainDraw), 0, false, false, "terrain params"});
  if (s->params != 0) {
    const TerrainDraw draw{Handle(r.BufferReadIndex(s->constants)), Handle(r.BufferWriteIndex(s->draw_args)),
                           Handle(r.BufferWriteIndex(s->draw_tiles)), Handle(r.BufferReadIndex(s->draw_tiles))};
    r.UploadBuffer(s->params, Bytes(draw), 0);
  }
  s->far_pipeline = r.CreateVertexPipeline(sh::terrain_far_vs(), sh::terrain_far_ps(), false);

  const bool ok = s->update_pipeline != 0 && s->draw_pipeline != 0 && s->far_pipeline != 0 &&
                  s->resolve_pipeline != 0 && s->full_resolve_pipeline != 0 && s->far_resolve_pipeline != 0 &&
                  s->near_kind != 0 && s->params != 0 && s->resolve_params != 0 && s->far_resolve_params != 0 &&
                  (s->mesh_shaders || (s->cull_near != 0 && s->cull_shadow != 0));
  if (!ok) {
    if (error != nullptr) *error = kFailed;
    return nullptr;
  }

  kecs::world& world = *r.RenderWorld();
  RegisterLayerTypes(world);

  render::pass::Declaration d;
  d.stage = 1;
  d.order = 10;
  d.side_effect = 0;
  d.raster = 1;
  d.async_compute = 0;
  // Depth is the depth target and the visibility value the colour target.
  render::pass::AccessLists::Append(d.writes, {"SceneDepth", Usage::kDepthWrite, 0});
  render::pass::AccessLists::Append(d.writes, {"Visibility", Usage::kRenderTarget, 0});
  if (!s->mesh_shaders) {
    render::pass::BufferLists::Append(d.buffers, {kDrawArgs, 16, 4, 1, 0, Usage::kWrite, 0});
    render::pass::BufferLists::Append(d.buffers, {kDrawTiles, kDrawTilesBytes, 4, 0, 0, Usage::kWrite, 0});
  }
  kecs::entity e = world.entity("Terrain");
  e.set(d);
  e.set(render::pass::Record{
      render::pass::AddRecordCallback([s](render::pass::Recorder& recorder) { s->RecordFrame(recorder); })});
  if (s->shadow_pipeline != 0) r.AddShadowCasterCallback([s](render::PassContext&) { s->Shadows(); });
  return std::make_unique<TerrainPass>(std::move(s));
}

void TerrainPass::State::FrameUpdate() {
  render::Renderer& r = *renderer;
  ClipmapFrame& f = *frame;
  gpu::ClipmapConstants& c = f.constants;
  updated = true;

  if (!rt_tried && r.RayTracingInfo().instances_enabled != 0) {
    rt_tried = true;
    rt_mesh = r.BuildRayTracingGeometry(
        {kRtVerticesPerLevel * kClipmapMaxLevels, kRtTrianglesPerLevel * kClipmapMaxLevels, "terrain rt"});
    if (rt_mesh.geometry != 0) rt_pipeline = r.CreateComputePipeline(sh::terrain_rt());
  }

  for (std::uint64_t i = 0; i < f.page_upload_count; ++i) {
    const PageUpload& u = f.page_uploads[i];
    r.UploadTexture(height_pages, static_cast<std::uint32_t>(u.page), 0, u.heights, kPageHeightPitch);
    r.UploadTexture(biome_pages, static_cast<std::uint32_t>(u.page), 0, u.bands, kPageBandPitch);
  }
  if (f.page_table_changed != 0) {
    r.UploadBuffer(page_table, std::as_bytes(std::span(f.page_table, f.page_table_count)), 0);
  }
  const std::uint64_t n = std::min<std::uint64_t>(f.update_tile_count, kTileLimit);
  if (f.update_tile_count != 0) {
    r.UploadBuffer(update_tiles, std::as_bytes(std::span(f.update_tiles, n)), 0);
  }

  c.height_pages = Handle(r.TextureReadIndex(height_pages));
  c.biome_pages = Handle(r.TextureReadIndex(biome_pages));
  c.page_table = Handle(r.BufferReadIndex(page_table));
  c.clipmap = Handle(r.TextureWriteIndex(clipmap_texture));
  c.clipmap_srv = Handle(r.TextureReadIndex(clipmap_texture));
  c.update_tiles = Handle(r.BufferReadIndex(update_tiles));
  c.update_tile_count = static_cast<std::uint32_t>(n);
  c.vis_kind = near_kind;

  const std::uint32_t levels = std::clamp<std::uint32_t>(c.level_count, 1, kClipmapMaxLevels);
  const std::int32_t scale = 1 << (levels - 1);
  c.rt_origin = {c.levels[levels - 1].x * scale, c.levels[levels - 1].y * scale};
  c.rt_vertices = Handle(rt_mesh.vertex_buffer != 0 ? r.BufferWriteIndex(rt_mesh.vertex_buffer) : 0);
  c.rt_indices = Handle(rt_mesh.index_buffer != 0 ? r.BufferWriteIndex(rt_mesh.index_buffer) : 0);
  c.rt_albedo = Handle(rt_mesh.albedo_buffer != 0 ? r.BufferWriteIndex(rt_mesh.albedo_buffer) : 0);

  layer_mask = 0;
  const LayerFrame layer_frame{&r, &c, Handle(r.BufferReadIndex(constants)), f.update_tiles, n,
                               f.update_tile_count - n + f.deferred};
  kecs::world* world = r.RenderWorld();
  const Layers* layers = world != nullptr ? world->get<Layers>() : nullptr;
  for (std::uint32_t slot = 0; slot < kLayerSlots; ++slot) {
    gpu::SetLayerHandle(c, slot, {});
    if (layers != nullptr && layers->slots[slot].descriptor) {
      layer_mask |= 1u << slot;
      gpu::SetLayerHandle(c, slot, layers->slots[slot].descriptor(layer_frame));
    }
  }

  const GrassLook look = DefaultGrassLook();
  if (!lawn_look_uploaded || !GrassLookEquals(look, last_lawn_look)) {
    r.UploadBuffer(lawn_look, Bytes(look), 0);
    last_lawn_look = look;
    lawn_look_uploaded = true;
  }
  c.lawn_look = Handle(r.BufferReadIndex(lawn_look));

  r.UploadBuffer(constants, Bytes(c), 0);
  if (f.update_tile_count != 0) {
    r.RequireTextureState(clipmap_texture, 1);
    r.Dispatch(update_pipeline, params, static_cast<std::uint32_t>(n), 1, 1);
  }
  r.RequireTextureState(clipmap_texture, 0);

  if (world != nullptr) layers = world->get<Layers>();
  if (layers != nullptr) {
    for (std::uint32_t slot = 0; slot < kLayerSlots; ++slot) {
      if ((layer_mask & (1u << slot)) != 0 && layers->slots[slot].update) layers->slots[slot].update(layer_frame);
    }
  }

  if (r.RayTracingInfo().instances_enabled == 0) {
    rt_valid = false;
    return;
  }
  const bool moved = !std::equal(rt_levels.begin(), rt_levels.end(), std::begin(c.levels)) ||
                     rt_level_count != c.level_count;
  if (rt_pipeline != 0 && (!rt_valid || n != 0 || moved)) {
    std::copy(std::begin(c.levels), std::end(c.levels), rt_levels.begin());
    rt_level_count = c.level_count;
    rt_valid = true;
    r.RequireBufferState(rt_mesh.vertex_buffer, 1);
    r.RequireBufferState(rt_mesh.index_buffer, 1);
    r.RequireBufferState(rt_mesh.albedo_buffer, 1);
    r.Dispatch(rt_pipeline, params, 16, 16, levels);
    const double origin[3] = {static_cast<double>(c.rt_origin.x), 0.0, static_cast<double>(c.rt_origin.y)};
    r.UpdateRayTracingGeometry(rt_mesh.geometry, levels * kRtVerticesPerLevel, levels * kRtTrianglesPerLevel, origin);
  }
}

void TerrainPass::State::RecordFrame(render::pass::Recorder& recorder) {
  drawn = false;
  if (!frame) return;
  if (!updated) FrameUpdate();
  render::pass::DrawTargets targets;
  targets.color = "Visibility";
  targets.depth = "SceneDepth";
  TerrainDraw draw{Handle(renderer->BufferReadIndex(constants)), {}, {}, {}};
  if (frame->draw_groups != 0) {
    if (mesh_shaders) {
      recorder.DrawMesh(draw_pipeline, Bytes(draw), targets, frame->draw_groups);
    } else {
      recorder.UploadBuffer(kDrawArgs, std::as_bytes(std::span(kDrawArgsInit)), 0);
      const render::pass::ViewHandle args = recorder.WriteBuffer(kDrawArgs);
      const render::pass::ViewHandle tiles_rw = recorder.WriteBuffer(kDrawTiles);
      draw.draw_args = {args.index, 0};
      draw.draw_tiles_rw = {tiles_rw.index, 0};
      recorder.Dispatch(cull_near, Bytes(draw), 1, 1, 1);
      const render::pass::ViewHandle tiles = recorder.ReadBuffer(kDrawTiles);
      draw.draw_tiles = {tiles.index, 0};
      recorder.DrawIndirect(draw_pipeline, Bytes(draw), targets, kDrawArgs, 0);
    }
  }
  const TerrainDraw far{Handle(renderer->BufferReadIndex(constants)), {}, {}, {}};
  recorder.Draw(far_pipeline, Bytes(far), targets, 3, 1);
  drawn_constants = frame->constants;
  drawn = true;
  frame.reset();
  updated = false;
}

void TerrainPass::State::Shadows() {
  if (!frame) return;
  if (!updated) FrameUpdate();
  if (frame->draw_groups == 0) return;
  render::Renderer& r = *renderer;
  if (mesh_shaders) {
    r.DispatchMesh(shadow_pipeline, params, frame->draw_groups, 1, 1);
    return;
  }
  r.UploadBuffer(draw_args, std::as_bytes(std::span(kDrawArgsInit)), 0);
  r.RequireBufferState(draw_args, 1);
  r.RequireBufferState(draw_tiles, 1);
  r.Dispatch(cull_shadow, params, 1, 1, 1);
  r.RequireBufferState(draw_args, 2);
  r.RequireBufferState(draw_tiles, 0);
  r.DrawIndirect(shadow_pipeline, params, draw_args, 0);
}

void TerrainPass::State::Resolve(const VisibilityInputs& in, bool near) {
  if (!drawn) return;
  render::Renderer& r = *renderer;
  gpu::ClipmapConstants c = drawn_constants;
  c.vis_buffer = in.visibility;
  c.hdr_out = in.hdr_out;
  c.ambient_occlusion = in.ambient_occlusion;
  c.ao_size = {in.ao_width, in.ao_height};
  c.indirect_diffuse = in.indirect_diffuse;
  c.material_tiles = in.material_tiles;
  if (near) {
    c.contact_shadows = in.contact_shadows;
    c.lawn_wind = lawn_wind;
    lawn_wind = {};
    r.UploadBuffer(resolve_constants, Bytes(c), 0);
    kecs::world* world = r.RenderWorld();
    const FullResolve* full = world != nullptr ? world->get<FullResolve>() : nullptr;
    const std::uint32_t pipeline = full != nullptr && full->value ? full_resolve_pipeline : resolve_pipeline;
    r.DispatchVisibilityTiles(pipeline, resolve_params, static_cast<std::uint8_t>(near_kind));
  } else {
    r.UploadBuffer(far_resolve_constants, Bytes(c), 0);
    r.DispatchVisibilityTiles(far_resolve_pipeline, far_resolve_params, static_cast<std::uint8_t>(near_kind + 1));
  }
}

void TerrainPass::Stage(const ClipmapFrame& frame) {
  state_->frame = frame;
  state_->updated = false;
  state_->lawn_wind = {};
}
void TerrainPass::SetLawnWind(const WindSampler& wind) { state_->lawn_wind = wind; }
void TerrainPass::SetVisibilityInputs(const VisibilityInputs& inputs) { state_->inputs = inputs; }
void TerrainPass::Record(render::pass::Recorder& recorder) { state_->RecordFrame(recorder); }
void TerrainPass::CastShadows() { state_->Shadows(); }
void TerrainPass::ResolveNear(const VisibilityInputs& inputs) { state_->Resolve(inputs, true); }
void TerrainPass::ResolveFar(const VisibilityInputs& inputs) { state_->Resolve(inputs, false); }
bool TerrainPass::Drawn() const { return state_->drawn; }
bool TerrainPass::Updated() const { return state_->updated; }
bool TerrainPass::MeshShaders() const { return state_->mesh_shaders; }
std::uint32_t TerrainPass::NearKind() const { return state_->near_kind; }
std::uint32_t TerrainPass::LayerMask() const { return state_->layer_mask; }
std::uint32_t TerrainPass::ConstantsBuffer() const { return state_->constants; }
const gpu::ClipmapConstants& TerrainPass::DrawnConstants() const { return state_->drawn_constants; }
const GrassLook& TerrainPass::LastLawnLook() const { return state_->last_lawn_look; }

}  // namespace kemlin::terrain
