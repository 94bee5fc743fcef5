#pragma once

// What the two shadow-caster passes record each frame. "ShadowCasters" draws every sun
// shadow level (4096 x 4096 virtual views into the paged shadow atlas); "LocalShadowCasters"
// draws the six cube faces of up to four local lights into the local shadow atlas, a band
// of 3 x 2 faces per light. Each view gets its own frame constants and lighting block,
// becomes the thread's scene view, and draws the meshlet scene's casters and then every
// registered caster callback. A missing input draws nothing and says nothing: the maps
// keep what they held.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "engine/render/api/frame_constants.h"
#include "engine/render/api/renderer.h"
#include "engine/render/api/shadow_views.h"
#include "engine/render/internal/scene_shadows.h"

namespace kemlin::render {

namespace graph {
struct PassResources;
}

// Draws the meshlet scene's casters of one view with its scene block and texel size (the
// scene sets the block's shadow phase and texel itself).
using ShadowSceneDraw = std::function<void(std::uint32_t scene_block, float texel_m)>;

// What a shadow pass hands its recorder for the frame. Everything records on the
// calling thread's target (`GpuResources::RecordingTarget`: the pass's list while it records).
struct ShadowPassFrame {
  const graph::PassResources* resources = nullptr;  // the pass's reads and writes by name
  const FrameConstants* frame = nullptr;            // this frame's constants
  bool scene_has_tasks = false;                     // the meshlet scene holds tasks
  ShadowSceneDraw draw_scene;
  std::span<const ShadowCasterCallback> casters;
  std::function<void(std::string_view label, std::int64_t value)> breadcrumb;
};

// The bindless indices a sun level's lighting block names.
struct SunShadowInputs {
  std::uint32_t shadow_constants = 0;
  std::uint32_t shadow_page_table = 0;
  std::uint32_t shadow_atlas_uav = 0;
  bool surface_look = false;  // "SurfaceLook" is bound this frame
  std::uint32_t surface_look_index = 0;
};
// The bindless indices a local face's lighting block names.
struct LocalShadowInputs {
  std::uint32_t local_shadow_atlas = 0;
  std::uint32_t face_size = 0;
  bool surface_look = false;
  std::uint32_t surface_look_index = 0;
};

// Sun level `level`: flags 4 (+0x1000 with a surface look), the level, the shadow
// constants, page table and atlas; every other byte zero.
FrameLighting SunLevelLighting(std::uint32_t level, const SunShadowInputs& inputs);
// Local face `face`: flags 0x800 (+0x1000), the face, the atlas and the face size.
FrameLighting LocalFaceLighting(std::uint32_t face, const LocalShadowInputs& inputs);
// The frame's constants seen from `view`: its matrix and planes, a `size` x `size`
// viewport, and the view's lighting block.
FrameConstants ShadowViewFrame(const FrameConstants& frame, const ShadowView& view, std::uint32_t size,
                               std::uint32_t lighting_index);
// The faces drawn into a `width` x `height` local atlas: 6 x min(count, height / (2 x face
// size), 4), or 0 when the face size is outside 1 to 4096 or the atlas is narrower than three
// faces.
std::uint32_t LocalShadowFaceCount(std::uint32_t count, std::uint32_t face_size, std::uint32_t width,
                                   std::uint32_t height);

class ShadowCasterPasses {
 public:
  ShadowCasterPasses(GpuResources& resources, ShadowLevels& levels) : resources_(resources), levels_(levels) {}

  // "ShadowCasters": needs the views, "ShadowAtlas", "ShadowPageTable", "ShadowConstants"
  // and the caster framebuffer. `caster_context` is what each caster callback receives.
  void RecordShadowCasters(const ShadowCasterViews* views, const ShadowPassFrame& frame, PassContext& caster_context);
  // "LocalShadowCasters": needs the views with lights and a valid face size,
  // "LocalShadowAtlas" and the caster framebuffer.
  void RecordLocalShadowCasters(const LocalShadowViews* views, const ShadowPassFrame& frame,
                                PassContext& caster_context);

  // A local face's buffers, made the first time the face is drawn (0 until then).
  const ShadowViewBuffers& LocalFace(std::uint32_t face) const { return faces_.at(face); }

 private:
  // Writes the view's lighting and frame blocks, makes it the thread's scene view and draws
  // the scene's casters and the callbacks into `atlas`.
  void DrawView(const ShadowPassFrame& frame, PassContext& caster_context, std::string_view mark,
                std::uint32_t index, const ShadowViewBuffers& buffers, const FrameLighting& lighting,
                const ShadowView& view, std::uint32_t size, float texel_m, const krhi::RenderTargets& framebuffer,
                const krhi::TextureHandle& atlas);

  GpuResources& resources_;
  ShadowLevels& levels_;
  std::array<ShadowViewBuffers, kMaxLocalShadowFaces> faces_{};
};

}  // namespace kemlin::render
