#pragma once

// The surface textures' frame state: the texture settings the quality tier picks, the view
// the window follows, and the render world's record of what the textures hold and what
// the frame uploads. `ImportSurfaceGpu` sets them up (the surface module calls it).

#include <cstdint>
#include <vector>

#include "engine/surface/api/surface_upload.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::render {
class ShaderLibrary;
}

namespace kemlin::surface {

// Game world, machine-local.
struct SurfaceGpuSettings {
  std::uint32_t resolution = 512;  // texels per side, a multiple of 32
  std::uint32_t max_uploads = 32;  // tiles per frame
};

// Game world, machine-local: where the window is centred (world metres; y is not kept).
struct SurfaceCamera {
  double x_m = 0;
  double z_m = 0;
};

// Render world, machine-local. The plan step writes it in the frame's Cull phase and the
// record step of "SurfaceUpload" when the graph records the pass; the frame driver runs
// the two strictly in turn, so it has no lock.
struct SurfaceGpu {
  SurfaceClipmap clipmap;              // the window the textures hold
  std::vector<SurfaceGpuSlot> slots;   // (resolution / 32)^2, index row * n + column
  SurfaceUploadBatch batch;            // the frame's uploads and clears
  std::uint32_t pipeline = 0;          // the scatter pipeline; 0 while there is none
  render::ShaderLibrary* shader_library = nullptr;  // the library `pipeline` came from
  std::uint32_t declared_resolution = 0;
  std::uint32_t declared_max_uploads = 0;
  std::uint8_t planned = 0;            // 1 from planning until the record step consumed it
  std::uint64_t plan_revision = 0;     // the map's revision the batch was planned at
  std::uint32_t plan_max_uploads = 0;
  std::vector<std::uint32_t> palette;  // per matter, the coat colour word
  std::vector<std::uint32_t> palette_scratch;
  std::uint64_t palette_source = 0;    // matter table content hash the palette came from
  float coat_cover_mm_used = 0;        // the coat cover the loaded slots were packed with
  std::uint64_t uploaded_total = 0;
  std::uint64_t cleared_total = 0;
  std::uint64_t plans = 0;
};

// Registers the GPU side's components, the tier observer "SurfaceFollowTier", the
// window's extract into a separate render world, the render-world pass "SurfaceUpload"
// and the frame system "SurfaceUploadPlan". The surface map's components must exist.
void ImportSurfaceGpu(kecs::world& world);

}  // namespace kemlin::surface
