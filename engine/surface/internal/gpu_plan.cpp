#include "engine/surface/internal/gpu_plan.h"

#include "engine/render/api/extracts.h"
#include "engine/render/api/services.h"
#include "engine/surface/api/surface_gpu.h"
#include "engine/surface/internal/map.h"
#include "engine/surface/internal/upload_pass.h"
#include "engine/surface/internal/upload_plan.h"
#include "engine/surface/shader_list.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::surface {
namespace {

bool SameWindow(const SurfaceClipmap& a, const SurfaceClipmap& b) {
  return a.origin_x == b.origin_x && a.origin_z == b.origin_z && a.resolution == b.resolution && a.valid == b.valid;
}

void KeepPipeline(const kecs::world& game, SurfaceGpu& gpu) {
  const render::ShaderService* service = game.get<render::ShaderService>();
  if (service != nullptr) {
    if (service->shaders == gpu.shader_library) return;
    gpu.shader_library = service->shaders;
    gpu.pipeline = 0;
    if (gpu.shader_library != nullptr) {
      gpu.pipeline = gpu.shader_library->CreateComputePipeline(shaders::surface_scatter_cs());
    }
  } else if (gpu.shader_library != nullptr) {
    gpu.shader_library = nullptr;
    gpu.pipeline = 0;
  }
}

// True when the palette's words changed.
bool KeepPalette(const kecs::world& game, SurfaceGpu& gpu) {
  const matter::MatterTable* table = game.get<matter::MatterTable>();
  const std::uint64_t source = table != nullptr ? table->content_hash : 0;
  if (source == gpu.palette_source) return false;
  BuildCoatPalette(table, gpu.palette_scratch);
  gpu.palette_source = source;
  if (gpu.palette_scratch == gpu.palette) return false;
  gpu.palette.swap(gpu.palette_scratch);
  return true;
}

}  // namespace

void BuildCoatPalette(const matter::MatterTable* table, std::vector<std::uint32_t>& out) {
  out.clear();
  if (table == nullptr) return;
  out.reserve(table->matters.size());
  for (const matter::MatterRecord& m : table->matters) {
    out.push_back(PaletteWord(m.liquid.albedo_r, m.liquid.albedo_g, m.liquid.albedo_b));
  }
}

void PlanSurfaceFrame(const kecs::world& game, kecs::entity_t pass) {
  const kecs::world* separate = render::SeparateRenderWorld(game);
  const kecs::world& render = separate != nullptr ? *separate : game;
  SurfaceGpu* gpu = render.get_mut<SurfaceGpu>();
  const SurfaceGpuSettings* settings = game.get<SurfaceGpuSettings>();
  const detail::MapHandle* handle = game.get<detail::MapHandle>();
  if (settings == nullptr || handle == nullptr || handle->map == nullptr || gpu == nullptr) return;
  const detail::Map& map = *handle->map;

  KeepPipeline(game, *gpu);

  const SurfaceCamera* camera = game.get<SurfaceCamera>();
  const SurfaceClipmap window = PlaceWindow(camera != nullptr ? camera->x_m : 0, camera != nullptr ? camera->z_m : 0,
                                            map.texel_m(), settings->resolution);

  bool restage = KeepPalette(game, *gpu);
  const SurfaceRates* rates = game.get<SurfaceRates>();
  const float cover = rates != nullptr ? rates->coat_cover_mm : 0.0f;
  if (cover != gpu->coat_cover_mm_used) {  // a NaN always differs
    restage = true;
    gpu->coat_cover_mm_used = cover;
  }

  const std::size_t n = settings->resolution / 32;
  bool plan = true;
  if (gpu->slots.size() != n * n || gpu->clipmap.texel_m != window.texel_m || restage) {
    gpu->slots.assign(n * n, SurfaceGpuSlot{0, 0, 0, 1, 0});
  } else if (gpu->planned == 1 && gpu->plan_revision == map.revision() && SameWindow(gpu->clipmap, window)) {
    // The batch still waiting for the record step stays unless the budget changed.
    gpu->clipmap = window;
    plan = gpu->plan_max_uploads != settings->max_uploads;
  }
  if (plan) {
    gpu->clipmap = window;
    PlanSurfaceUploads(map, window, gpu->slots, settings->max_uploads, gpu->batch,
                       {gpu->palette, gpu->coat_cover_mm_used});
    gpu->plan_revision = map.revision();
    gpu->plan_max_uploads = settings->max_uploads;
    gpu->planned = 1;
    ++gpu->plans;
  }

  game.set(window);

  if (settings->max_uploads != gpu->declared_max_uploads || settings->resolution != gpu->declared_resolution) {
    gpu->declared_max_uploads = settings->max_uploads;
    gpu->declared_resolution = settings->resolution;
    render.entity(pass).set(DeclareSurfaceUpload(settings->resolution, settings->max_uploads));
  }
}

}  // namespace kemlin::surface
