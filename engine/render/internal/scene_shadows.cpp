#include "engine/render/internal/scene_shadows.h"

#include <span>
#include <utility>

#include "engine/render/api/frame_constants.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/renderer_pipelines.h"
#include "engine/render/internal/scene_capture.h"

namespace kemlin::render {
namespace {

std::uint32_t ConstantBuffer(GpuResources& resources, std::string_view name, std::span<const std::byte> initial) {
  BufferDesc desc;
  desc.byte_size = kShadowBlockBytes;
  desc.name = name;
  const std::uint32_t buffer = resources.CreateBuffer(desc);
  resources.UploadBuffer(buffer, initial, 0);
  return buffer;
}

}  // namespace

ShadowViewBuffers CreateShadowViewBuffers(GpuResources& resources, std::string_view frame_name,
                                          std::string_view lighting_name, std::string_view scene_name) {
  const FrameConstants frame{};
  const FrameLighting lighting{};
  const SceneBlockBytes scene = BlankSceneBlock();
  ShadowViewBuffers buffers;
  buffers.frame = ConstantBuffer(resources, frame_name, std::as_bytes(std::span(&frame, 1)));
  buffers.lighting = ConstantBuffer(resources, lighting_name, std::as_bytes(std::span(&lighting, 1)));
  buffers.scene = ConstantBuffer(resources, scene_name, scene);
  return buffers;
}

ShadowCasterShaders FindShadowCasterShaders(const std::function<ShaderBlobPair(std::string_view name)>& find) {
  ShadowCasterShaders shaders;
  if (!find) return shaders;
  shaders.pixel = find("engine/render/shaders:shadow_caster_ps");
  shaders.mesh_pixel = find("engine/render/shaders:shadow_caster_mesh_ps");
  shaders.amplification = find("engine/render/shaders/scene:meshlet_as");
  shaders.mesh = find("engine/render/shaders/scene:meshlet_ms");
  shaders.vertex = find("engine/render/shaders/scene:meshlet_vs");
  return shaders;
}

void ShadowLevels::CreateShadowLevels(bool mesh_shaders, const ShadowCasterShaders& shaders) {
  for (ShadowViewBuffers& level : levels_) {
    level = CreateShadowViewBuffers(resources_, "shadow level frame", "shadow level lighting", "scene shadow level");
  }
  krhi::ShaderHandle pixel = pipelines_.CreateShader(krhi::ShaderType::Pixel, shaders.pixel);
  if (mesh_shaders) {
    krhi::ShaderHandle mesh_pixel = pipelines_.CreateShader(krhi::ShaderType::Pixel, shaders.mesh_pixel);
    pipelines_.KeepShadowCasterShaders(std::move(pixel), std::move(mesh_pixel));
    krhi::ShaderHandle mesh = pipelines_.CreateShader(krhi::ShaderType::Mesh, shaders.mesh);
    krhi::ShaderHandle amplification = pipelines_.CreateShader(krhi::ShaderType::Amplification, shaders.amplification);
    caster_pipeline_ = pipelines_.CreateShadowCasterPipeline(PipelineKind::FixedMeshlet, std::move(amplification),
                                                             std::move(mesh), nullptr);
  } else {
    // Without mesh shaders the kept mesh caster shader stays whatever it was.
    pipelines_.KeepShadowCasterShaders(std::move(pixel), pipelines_.ShadowCasterMeshPixel());
    krhi::ShaderHandle vertex = pipelines_.CreateShader(krhi::ShaderType::Vertex, shaders.vertex);
    caster_pipeline_ =
        pipelines_.CreateShadowCasterPipeline(PipelineKind::FixedGraphics, std::move(vertex), nullptr, nullptr);
  }
}

const krhi::RenderTargets* ShadowLevels::ShadowCasterFramebuffer() {
  std::lock_guard lock(target_mutex_);
  if (target_) return &framebuffer_;
  krhi::TextureDesc desc;
  desc.width = kShadowCasterTargetSize;
  desc.height = kShadowCasterTargetSize;
  desc.format = krhi::Format::R8_UNORM;
  desc.is_shader_resource = false;
  desc.is_render_target = true;
  desc.initial_state = krhi::ResourceStates::RenderTarget;
  desc.keep_initial_state = true;
  desc.debug_name = "shadow caster target";
  target_ = device_.CreateTexture(desc);
  if (!target_) return nullptr;
  framebuffer_.colors = {target_};
  return &framebuffer_;
}

}  // namespace kemlin::render
