#include "engine/render/internal/scene_lighting_passes.h"

#include <algorithm>
#include <cstring>

#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/gpu_resources.h"

namespace kemlin::render {
namespace {

constexpr std::uint32_t kSunFlag = 0x4;
constexpr std::uint32_t kLocalFlag = 0x800;
constexpr std::uint32_t kSurfaceLookFlag = 0x1000;
constexpr std::uint32_t kMaxFaceSize = 4096;

// The graph keeps the pass's objects alive while it records; the views only borrow them.
krhi::TextureHandle FindTexture(const graph::PassResources& resources, std::string_view name) {
  return krhi::Borrow(graph::FindTexture(&resources, name));
}
krhi::BufferHandle FindBuffer(const graph::PassResources& resources, std::string_view name) {
  return krhi::Borrow(graph::FindBuffer(&resources, name));
}

template <class Block>
void Upload(GpuResources& resources, std::uint32_t buffer, const Block& block) {
  resources.UploadBuffer(buffer, std::as_bytes(std::span<const Block, 1>(&block, 1)), 0);
}

}  // namespace

FrameLighting SunLevelLighting(std::uint32_t level, const SunShadowInputs& inputs) {
  FrameLighting lighting;
  lighting.flags = kSunFlag | (inputs.surface_look ? kSurfaceLookFlag : 0);
  lighting.shadow_level = level;
  lighting.shadow_constants.index = inputs.shadow_constants;
  lighting.shadow_page_table.index = inputs.shadow_page_table;
  lighting.shadow_atlas_uav.index = inputs.shadow_atlas_uav;
  lighting.surface_look.index = inputs.surface_look_index;
  return lighting;
}

FrameLighting LocalFaceLighting(std::uint32_t face, const LocalShadowInputs& inputs) {
  FrameLighting lighting;
  lighting.flags = kLocalFlag | (inputs.surface_look ? kSurfaceLookFlag : 0);
  lighting.shadow_level = face;
  lighting.local_shadow_atlas.index = inputs.local_shadow_atlas;
  lighting.local_shadow_tile = inputs.face_size;
  lighting.surface_look.index = inputs.surface_look_index;
  return lighting;
}

FrameConstants ShadowViewFrame(const FrameConstants& frame, const ShadowView& view, std::uint32_t size,
                               std::uint32_t lighting_index) {
  FrameConstants out = frame;
  std::memcpy(out.view_proj, view.view_proj, sizeof out.view_proj);
  std::memcpy(out.frustum, view.frustum, sizeof out.frustum);
  const float side = static_cast<float>(size);
  out.viewport_size[0] = out.viewport_size[1] = side;
  out.inv_viewport_size[0] = out.inv_viewport_size[1] = 1.0f / side;
  out.lighting[0] = lighting_index;
  out.lighting[1] = 0;
  return out;
}

std::uint32_t LocalShadowFaceCount(std::uint32_t count, std::uint32_t face_size, std::uint32_t width,
                                   std::uint32_t height) {
  if (face_size == 0 || face_size > kMaxFaceSize) return 0;
  // 3 x 4096 and 2 x 4096 fit in 32 bits, so neither product wraps.
  if (width < 3 * face_size) return 0;
  const std::uint32_t lights = std::min({count, height / (2 * face_size), kMaxLocalShadowLights});
  return 6 * lights;
}

void ShadowCasterPasses::DrawView(const ShadowPassFrame& frame, PassContext& caster_context, std::string_view mark,
                                  std::uint32_t index, const ShadowViewBuffers& buffers,
                                  const FrameLighting& lighting, const ShadowView& view, std::uint32_t size,
                                  float texel_m, const krhi::RenderTargets& framebuffer,
                                  const krhi::TextureHandle& atlas) {
  Upload(resources_, buffers.lighting, lighting);
  Upload(resources_, buffers.frame,
         ShadowViewFrame(*frame.frame, view, size, resources_.BufferReadIndex(buffers.lighting)));
  SceneViewOverride& scene_view = ThreadSceneViewOverride();
  scene_view.active = true;
  scene_view.framebuffer = framebuffer;
  scene_view.width = size;
  scene_view.height = size;
  scene_view.frame_constants = buffers.frame;
  if (frame.breadcrumb) frame.breadcrumb(mark, index);
  // The scene's casters and every callback find the atlas writable; the callbacks may have
  // moved it in between.
  const auto writable = [&] {
    krhi::ICommandList* list = resources_.RecordingTarget();
    list->SetTextureState(atlas, krhi::kAllSubresources, krhi::ResourceStates::UnorderedAccess);
    list->CommitBarriers();
  };
  if (frame.scene_has_tasks && frame.draw_scene) {
    writable();
    frame.draw_scene(buffers.scene, texel_m);
  }
  for (const ShadowCasterCallback& caster : frame.casters) {
    if (!caster) continue;
    writable();
    caster(caster_context);
  }
}

void ShadowCasterPasses::RecordShadowCasters(const ShadowCasterViews* views, const ShadowPassFrame& frame,
                                             PassContext& caster_context) {
  if (views == nullptr || frame.resources == nullptr || frame.frame == nullptr) return;
  const krhi::TextureHandle atlas = FindTexture(*frame.resources, "ShadowAtlas");
  const krhi::BufferHandle page_table = FindBuffer(*frame.resources, "ShadowPageTable");
  const krhi::BufferHandle constants = FindBuffer(*frame.resources, "ShadowConstants");
  if (!atlas || !page_table || !constants) return;
  const krhi::RenderTargets* framebuffer = levels_.ShadowCasterFramebuffer();
  if (framebuffer == nullptr) return;

  SunShadowInputs inputs;
  inputs.shadow_constants = resources_.BufferViewReadIndex(constants);
  inputs.shadow_page_table = resources_.BufferViewReadIndex(page_table);
  inputs.shadow_atlas_uav = resources_.TextureViewWriteIndex(atlas);
  if (const krhi::BufferHandle look = FindBuffer(*frame.resources, "SurfaceLook")) {
    inputs.surface_look = true;
    inputs.surface_look_index = resources_.BufferViewReadIndex(look);
  }
  const std::uint32_t levels = std::min(views->count, kMaxShadowLevels);
  for (std::uint32_t level = 0; level < levels; ++level) {
    DrawView(frame, caster_context, "shadow level", level, levels_.Level(level), SunLevelLighting(level, inputs),
             views->views[level], kShadowCasterTargetSize, views->texel_m[level], *framebuffer, atlas);
  }
  ThreadSceneViewOverride() = SceneViewOverride{};
}

void ShadowCasterPasses::RecordLocalShadowCasters(const LocalShadowViews* views, const ShadowPassFrame& frame,
                                                  PassContext& caster_context) {
  if (views == nullptr || views->count == 0 || frame.resources == nullptr || frame.frame == nullptr) return;
  const krhi::TextureHandle atlas = FindTexture(*frame.resources, "LocalShadowAtlas");
  if (!atlas || views->face_size == 0 || views->face_size > kMaxFaceSize) return;
  const krhi::RenderTargets* framebuffer = levels_.ShadowCasterFramebuffer();
  if (framebuffer == nullptr) return;
  const krhi::TextureDesc& desc = atlas->Desc();
  const std::uint32_t faces = LocalShadowFaceCount(views->count, views->face_size, desc.width, desc.height);
  if (faces == 0) return;

  LocalShadowInputs inputs;
  inputs.local_shadow_atlas = resources_.TextureViewWriteIndex(atlas);
  inputs.face_size = views->face_size;
  if (const krhi::BufferHandle look = FindBuffer(*frame.resources, "SurfaceLook")) {
    inputs.surface_look = true;
    inputs.surface_look_index = resources_.BufferViewReadIndex(look);
  }
  for (std::uint32_t face = 0; face < faces; ++face) {
    ShadowViewBuffers& buffers = faces_[face];
    if (buffers.frame == 0 && buffers.lighting == 0 && buffers.scene == 0) {
      buffers = CreateShadowViewBuffers(resources_, "local shadow face frame", "local shadow face lighting",
                                        "scene local shadow face");
    }
    DrawView(frame, caster_context, "local shadow face", face, buffers, LocalFaceLighting(face, inputs),
             views->views[face], views->face_size, views->texel_m[face], *framebuffer, atlas);
  }
  ThreadSceneViewOverride() = SceneViewOverride{};
}

}  // namespace kemlin::render
