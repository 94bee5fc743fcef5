#pragma once

// The water surface: "WaterTiles" lists the 8 × 8-pixel screen tiles that show water and
// "WaterSurface" shades only those (indirect dispatch) into "HDR". The frame system
// "WaterSurfaceFrame" (Cull) fills the passes' constants from the water field, the view and
// the water look, and makes the pipelines once per shader library.

#include <cstdint>

#include "engine/render/pass/api/declaration.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
class ShaderLibrary;
}

namespace kemlin::water {

inline constexpr char kTilesPass[] = "WaterTiles";
inline constexpr char kSurfacePass[] = "WaterSurface";
inline constexpr char kTilesBuffer[] = "WaterTiles";
inline constexpr char kTileArgsBuffer[] = "WaterTileArgs";
inline constexpr char kSceneDepth[] = "SceneDepth";
inline constexpr char kHdr[] = "HDR";

struct GpuHandle {
  std::uint32_t index = 0;
  std::uint32_t reserved = 0;
};

// The look's constant block (std140, 144 bytes).
struct WaterLookBlock {
  float absorption[3] = {};
  float f0 = 0;
  float scatter_albedo[3] = {};
  float wave_fade_m = 0;
  float waves[4][4] = {};  // direction x, direction z, wavenumber, amplitude
  float sky_roughness = 0;
  float glint_power = 0;
  float glint = 0;
  float sun_ambient = 0;
  float shore_foam_depth_m = 0;
  float shore_foam = 0;
  float fast_foam_speed = 0;
  float fast_foam_depth_m = 0;
  float fast_foam = 0;
  float foam_brightness = 0;
  float pad0 = 0;
  float pad1 = 0;
};
static_assert(sizeof(WaterLookBlock) == 144);

struct WaterSurfacePass {
  GpuHandle field;
  GpuHandle depth;
  GpuHandle hdr;
  GpuHandle tiles;
  float placement[4] = {};  // origin − camera (x, z), 1 / cell, 1 when water is present
  float camera_y = 0;
  float time_s = 0;  // the view's time modulo 3600
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  WaterLookBlock look;
};
static_assert(sizeof(WaterSurfacePass) == 208);

struct WaterTilesPass {
  GpuHandle field;
  GpuHandle depth;
  GpuHandle tiles;
  GpuHandle args;
  float placement[4] = {};
  float camera_y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t pad0 = 0;
};
static_assert(sizeof(WaterTilesPass) == 64);

namespace detail {

// Game world (written by WaterSurfaceFrame) and render world (the extract's copy).
struct SurfaceFrame {
  WaterSurfacePass surface;
  WaterTilesPass tiles;
  std::uint32_t surface_pipeline = 0;
  std::uint32_t tiles_pipeline = 0;
  std::uint32_t field_width = 0;
  std::uint32_t field_height = 0;
  std::uint32_t tile_capacity = 0;
};

// Game world: the pipelines of one shader library and the largest tile count declared.
struct SurfacePipeline {
  render::ShaderLibrary* library = nullptr;  // only compared, never owned
  std::uint32_t surface_pipeline = 0;
  std::uint32_t tiles_pipeline = 0;
  std::uint32_t tile_capacity = 0;
};

}  // namespace detail

// The current look file's values as the shader's block (missing values 0, at most 4 waves).
WaterLookBlock CurrentWaterLookBlock();

render::pass::Declaration TilesDeclaration(std::uint32_t tile_capacity);
render::pass::Declaration SurfaceDeclaration();

// Record callbacks' bodies over the render world's SurfaceFrame (null: nothing, though the
// tile pass still clears its arguments).
void RecordTiles(render::pass::Recorder& recorder, const detail::SurfaceFrame* frame);
void RecordSurface(render::pass::Recorder& recorder, const detail::SurfaceFrame* frame);

// Extract step: the render world's SurfaceFrame follows the game world's (removed with it).
void ExtractSurfaceFrame(kecs::world& game, kecs::world& render);

class WaterSurfaceModule {
 public:
  explicit WaterSurfaceModule(kecs::world& world);
};

}  // namespace kemlin::water
