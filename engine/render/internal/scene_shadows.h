#pragma once

// The shadow levels made at boot: per sun level its own frame constants, lighting block
// and scene block (512-byte constant buffers), the shared shadow-caster pipeline, and on
// first request the "shadow caster target" whose only job is to give the rasteriser its
// 4096 x 4096 area (the caster shaders write the atlas themselves).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "engine/render/api/records.h"
#include "engine/render/api/shadow_views.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class GpuResources;
class RendererPipelines;

inline constexpr std::uint32_t kShadowBlockBytes = 512;
inline constexpr std::uint32_t kShadowCasterTargetSize = 4096;
// The three constant buffers a shadow view draws with (resource handles; 0: not made).
struct ShadowViewBuffers {
  std::uint32_t frame = 0;     // FrameConstants
  std::uint32_t lighting = 0;  // FrameLighting
  std::uint32_t scene = 0;     // scene constants
};

// Makes the three buffers of one view, each with its initial block uploaded at offset 0:
// frame constants zero but exposure 1 and the sun's angular radius, a zero lighting block,
// a blank scene block (`BlankSceneBlock`).
ShadowViewBuffers CreateShadowViewBuffers(GpuResources& resources, std::string_view frame_name,
                                          std::string_view lighting_name, std::string_view scene_name);

// The caster shaders' code as the shader registry holds it.
struct ShadowCasterShaders {
  ShaderBlobPair pixel;          // shadow_caster_ps
  ShaderBlobPair mesh_pixel;     // shadow_caster_mesh_ps
  ShaderBlobPair amplification;  // meshlet_as
  ShaderBlobPair mesh;           // meshlet_ms
  ShaderBlobPair vertex;         // meshlet_vs
};

// The five blobs by their registry names ("engine/render/shaders:shadow_caster_ps",
// "...:shadow_caster_mesh_ps", "engine/render/shaders/scene:meshlet_as", "...:meshlet_ms",
// "...:meshlet_vs"), asked through `find` (the shader registry's look-up by name).
ShadowCasterShaders FindShadowCasterShaders(const std::function<ShaderBlobPair(std::string_view name)>& find);

class ShadowLevels {
 public:
  ShadowLevels(krhi::IDevice& device, GpuResources& resources, RendererPipelines& pipelines)
      : device_(device), resources_(resources), pipelines_(pipelines) {}

  // Boot: the 16 levels' buffers, the kept caster pixel shaders and the caster pipeline
  // (meshlet kind over the amplification and mesh shaders with mesh shaders, else graphics
  // over the vertex shader). The frame's own "frame lighting" buffer is the core's.
  void CreateShadowLevels(bool mesh_shaders, const ShadowCasterShaders& shaders);

  // The caster pipeline id (0: its mesh or vertex shader was missing).
  std::uint32_t CasterPipeline() const { return caster_pipeline_; }
  const ShadowViewBuffers& Level(std::uint32_t level) const { return levels_.at(level); }

  // The framebuffer of the "shadow caster target", made on the first call and kept; null
  // while the texture cannot be made (tried again on the next call). Both shadow passes may
  // ask at once from their recording threads.
  const krhi::RenderTargets* ShadowCasterFramebuffer();

 private:
  krhi::IDevice& device_;
  GpuResources& resources_;
  RendererPipelines& pipelines_;
  std::array<ShadowViewBuffers, kMaxShadowLevels> levels_{};
  std::uint32_t caster_pipeline_ = 0;
  std::mutex target_mutex_;
  krhi::TextureHandle target_;
  krhi::RenderTargets framebuffer_;
};

}  // namespace kemlin::render
