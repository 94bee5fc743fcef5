#include "engine/render/internal/scene_capture.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/nvrhi_renderer.h"
#include "engine/render/internal/renderer_core.h"

namespace kemlin::render {
namespace {

static_assert(sizeof(CameraPose) == sizeof(float[3][4]), "a view record is a camera pose");

constexpr std::uint64_t kConstantBufferBytes = 512;
constexpr float kCaptureExposure = 0.25f;

template <class T>
void Put(SceneBlockBytes& block, std::size_t offset, T value) {
  std::memcpy(block.data() + offset, &value, sizeof value);
}

// Puts the thread's scene view back as it was, whichever way the capture leaves.
class OverrideScope {
 public:
  explicit OverrideScope(const SceneViewOverride& capture) : saved_(ThreadSceneViewOverride()) {
    ThreadSceneViewOverride() = capture;
  }
  ~OverrideScope() { ThreadSceneViewOverride() = saved_; }
  OverrideScope(const OverrideScope&) = delete;
  OverrideScope& operator=(const OverrideScope&) = delete;

 private:
  SceneViewOverride saved_;
};

}  // namespace

SceneBlockBytes BlankSceneBlock() {
  SceneBlockBytes block{};
  Put(block, capture_block::kLodErrorPixels, 1.0f);
  Put(block, capture_block::kTileShift, std::uint32_t{3});
  return block;
}

SceneBlockBytes CaptureSceneBlock(std::span<const std::byte> frame_block, std::span<const std::byte> virtual_textures,
                                  const CaptureIndices& indices) {
  SceneBlockBytes block = BlankSceneBlock();
  if (!frame_block.empty()) std::memcpy(block.data(), frame_block.data(), std::min(frame_block.size(), block.size()));
  Put(block, capture_block::kPhase, capture_block::kCapturePhase);
  const std::pair<std::size_t, std::uint32_t> pairs[] = {{capture_block::kVisBuffer, indices.visibility},
                                                         {capture_block::kHdrOut, indices.albedo},
                                                         {capture_block::kCaptureNormal, indices.normal},
                                                         {capture_block::kCaptureEmissive, indices.emissive}};
  for (const auto& [offset, index] : pairs) {
    Put(block, offset, index);
    Put(block, offset + 4, std::uint32_t{0});
  }
  if (virtual_textures.size() == capture_block::kVirtualTextureBytes) {
    std::memcpy(block.data() + capture_block::kVirtualTextures, virtual_textures.data(), virtual_textures.size());
  }
  return block;
}

FrameConstants CaptureFrameConstants(const float (&view)[3][4], const FrameConstants& frame, std::uint32_t edge,
                                     std::uint32_t lighting) {
  CameraPose pose;
  std::memcpy(static_cast<void*>(&pose), view, sizeof pose);
  SunRecord sun;
  std::copy(std::begin(frame.sun_dir), std::end(frame.sun_dir), sun.direction);
  std::copy(std::begin(frame.sun_radiance), std::end(frame.sun_radiance), sun.radiance);
  sun.angular_radius = frame.sun_angular_radius;
  const auto side = static_cast<std::int32_t>(std::min<std::uint32_t>(edge, 0x7FFFFFFF));
  FrameConstants out;
  BuildCameraView(out, pose, sun, PackRenderSize(side, side), frame.time_s, kCaptureExposure);
  out.frame_index = frame.frame_index;
  std::copy(std::begin(frame.sky_lighting), std::end(frame.sky_lighting), out.sky_lighting);
  out.lighting[0] = lighting;
  out.lighting[1] = 0;
  return out;
}

SceneCapture::~SceneCapture() {
  // The renderer waits for the GPU before it goes: the targets can go at once.
  targets_ = {};
  framebuffer_ = false;
  if (slot_ != 0) core_.Resources().Heap().Free(slot_);
  slot_ = 0;
}

void SceneCapture::CreateCaptureResources(const ShaderBlobPair& code) {
  GpuResources& resources = core_.Resources();
  auto make = [&](std::string_view name, std::span<const std::byte> initial) {
    BufferDesc desc;
    desc.byte_size = kConstantBufferBytes;
    desc.name = name;
    const std::uint32_t buffer = resources.CreateBuffer(desc);
    resources.UploadBuffer(buffer, initial, 0);
    return buffer;
  };
  const FrameConstants frame{};
  const FrameLighting lighting{};
  const SceneBlockBytes scene = BlankSceneBlock();
  frame_ = make("capture frame", std::as_bytes(std::span<const FrameConstants, 1>(&frame, 1)));
  lighting_ = make("capture lighting", std::as_bytes(std::span<const FrameLighting, 1>(&lighting, 1)));
  scene_ = make("scene capture", scene);
  pipeline_ = code.spirv.empty() && code.dxil.empty() ? 0 : core_.Pipelines().CreateComputePipeline(code);
}

void SceneCapture::ReleaseTargets() {
  if (slot_ != 0) core_.Resources().Heap().Free(slot_);
  slot_ = 0;
  targets_ = {};
  framebuffer_ = false;
  // Frames still in flight may read the old targets: they go behind the next fence.
  FrameFences& fences = core_.Resources().Fences();
  if (visibility_) fences.QueueRelease({std::move(visibility_), nullptr, 0, 0, 0});
  if (depth_) fences.QueueRelease({std::move(depth_), nullptr, 0, 0, 0});
  visibility_ = nullptr;
  depth_ = nullptr;
}

bool SceneCapture::EnsureCaptureTargets(std::uint32_t edge) {
  if (framebuffer_ && visibility_ && visibility_->Desc().width == edge) return slot_ != 0;
  ReleaseTargets();
  krhi::IDevice* device = core_.Device();
  auto make = [&](krhi::Format format, krhi::ResourceStates state, const char* name) -> krhi::TextureHandle {
    if (edge == 0 || device == nullptr) return nullptr;
    krhi::TextureDesc desc;
    desc.width = desc.height = edge;
    desc.format = format;
    desc.debug_name = name;
    desc.is_render_target = true;
    desc.initial_state = state;
    desc.keep_initial_state = true;
    return device->CreateTexture(desc);
  };
  visibility_ = make(krhi::Format::R32_UINT, krhi::ResourceStates::ShaderResource, "capture visibility");
  depth_ = make(krhi::Format::D32, krhi::ResourceStates::DepthWrite, "capture depth");
  if (!visibility_ || !depth_) return false;
  DescriptorHeap& heap = core_.Resources().Heap();
  slot_ = heap.Allocate();  // a full heap says so itself
  if (slot_ != 0) {
    heap.Write(slot_, {slot_, krhi::DescriptorKind::TextureSrv, visibility_, krhi::Format::Unknown,
                       krhi::kAllSubresources});
  }
  targets_ = {{visibility_}, depth_};
  framebuffer_ = true;
  return slot_ != 0;
}

void SceneCapture::RenderSceneView(krhi::ICommandList*, const float (&view)[3][4], krhi::ITexture* albedo,
                                   krhi::ITexture* normal, krhi::ITexture* emissive, const SceneViewInputs& inputs) {
  if (albedo == nullptr || normal == nullptr || emissive == nullptr || !core_.FrameOpen()) return;
  std::lock_guard lock(view_mutex_);
  const std::uint32_t edge = albedo->Desc().width;
  // Without a slot for the visibility target nothing could read what the scene drew: the
  // capture stops as it does without a framebuffer.
  const bool ready = EnsureCaptureTargets(edge);
  if (!framebuffer_ || pipeline_ == 0) return;
  krhi::ICommandList* target = core_.RecordingTarget();
  if (target == nullptr) return;
  core_.Breadcrumb("scene view", -1);

  // The graph keeps the targets alive for the frame: the clears and views borrow them.
  const krhi::TextureHandle outputs[] = {Borrow(albedo), Borrow(normal), Borrow(emissive)};
  for (const krhi::TextureHandle& output : outputs) {
    target->ClearTextureFloat(output, krhi::kAllSubresources, {0, 0, 0, 0});
  }
  target->ClearTextureUInt(visibility_, krhi::kAllSubresources, 0);
  target->ClearDepthStencilTexture(depth_, krhi::kAllSubresources, 0.0f, 0);
  if (!ready || !inputs.has_instances) return;

  GpuResources& resources = core_.Resources();
  const FrameConstants constants =
      CaptureFrameConstants(view, core_.FrameConstantsCopy(), edge, resources.BufferReadIndex(lighting_));
  resources.UploadBuffer(frame_, std::as_bytes(std::span<const FrameConstants, 1>(&constants, 1)), 0);
  CaptureIndices indices;
  indices.visibility = resources.Heap().Index(slot_);
  indices.albedo = resources.TextureMipWriteIndex(outputs[0], 0);
  indices.normal = resources.TextureMipWriteIndex(outputs[1], 0);
  indices.emissive = resources.TextureMipWriteIndex(outputs[2], 0);
  const SceneBlockBytes block = CaptureSceneBlock(inputs.scene_block, inputs.virtual_textures, indices);
  resources.UploadBuffer(scene_, block, 0);

  SceneViewOverride capture;
  capture.active = true;
  capture.framebuffer = targets_;
  capture.width = edge;
  capture.height = edge;
  capture.frame_constants = frame_;
  OverrideScope scope(capture);
  if (inputs.draw) inputs.draw(scene_);
  target->SetTextureState(visibility_, krhi::kAllSubresources, krhi::ResourceStates::ShaderResource);
  for (const krhi::TextureHandle& output : outputs) {
    target->SetTextureState(output, krhi::kAllSubresources, krhi::ResourceStates::UnorderedAccess);
  }
  target->CommitBarriers();
  const std::uint32_t groups = static_cast<std::uint32_t>((std::uint64_t{edge} + 7) / 8);
  core_.Commands().Dispatch(pipeline_, scene_, groups, groups, 1);
}

}  // namespace kemlin::render
