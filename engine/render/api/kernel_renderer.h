#pragma once

// The renderer as the pass recorders see it: `PassBackend` (what a pass needs while it
// records: pipelines, binding sets, pass constants, framebuffers, the scene view,
// breadcrumbs), `FrameCpuTimeline` (the render frame's CPU figures) and `KernelRenderer`,
// the renderer with the device and the per-resource view indices the recorders hand to
// shaders. Everything here may be called from several job
// workers at once while passes record in parallel.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/render/api/renderer.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

// What a pipeline id stands for. `kind`: 1 compute, 2 raster, 3 raster with a meshlet
// pipeline, 0 for none or a pipeline the recorders cannot use (fixed-state, bound).
struct PipelineDescription {
  std::uint8_t kind = 0;
  krhi::ComputePipelineHandle compute;
  krhi::GraphicsPipelineHandle graphics;
  krhi::MeshletPipelineHandle meshlet;
  bool depth = false;  // the raster pipeline renders with a depth target
  // Bit i: the pipeline's shaders read FrameLighting member `lightingNames[i]`.
  std::uint64_t lightingReads = 0;
  const std::string_view* lightingNames = nullptr;
  std::uint32_t lightingNameCount = 0;
};

// The global binding sets every dispatch and draw binds; here one bindless table.
struct GlobalBindingSets {
  krhi::DescriptorTableHandle descriptors;
};

// No destructor slot: the renderer is destroyed through its other interfaces.
class PassBackend {
 public:
  // A frame is open for recording.
  virtual bool IsFrameOpen() = 0;
  // Resolves a pending compile first; kind 0 for id 0 or an id out of range.
  virtual PipelineDescription PipelineInfo(std::uint32_t pipeline) = 0;
  virtual GlobalBindingSets GlobalBindings() = 0;
  // Pushes {frame-constants index, 0, index of `buffer`, 0} on the list.
  virtual void SetPassConstants(krhi::ICommandList* list, std::uint32_t buffer) = 0;
  // The targets for (color, depth or null), cached per pair; no colour target when none
  // can be made.
  virtual krhi::RenderTargets Framebuffer(krhi::ITexture* color, krhi::ITexture* depth) = 0;
  // Renders the scene from the capture camera `view` into the three textures.
  virtual void RenderSceneView(krhi::ICommandList* list, const float (&view)[3][4], krhi::ITexture* albedo,
                               krhi::ITexture* normal, krhi::ITexture* emissive) = 0;
  // A GPU breadcrumb: the label, followed by the value when it is not negative.
  virtual void Breadcrumb(std::string_view label, std::int64_t value) = 0;

 protected:
  ~PassBackend() = default;
};

// The render frame's CPU figures, read after the wait rule (a finished frame's).
class FrameCpuTimeline {
 public:
  virtual ~FrameCpuTimeline() = default;
  virtual FrameCpuTimelineRecord Timeline() = 0;
};

// The renderer that records frames: its device faces continue the `GpuDevice` table (the
// bindless indices of library objects; 0 for a null object or a mip out of range).
class KernelRenderer : public Renderer, public PassBackend, public FrameCpuTimeline {
 public:
  ~KernelRenderer() override = default;
  virtual krhi::IDevice* Device() = 0;
  virtual std::uint32_t TextureMipReadIndex(krhi::ITexture* texture, std::uint32_t mip) = 0;
  virtual std::uint32_t BufferViewReadIndex(krhi::IBuffer* buffer) = 0;
  virtual std::uint32_t TextureViewReadIndex(krhi::ITexture* texture) = 0;
  virtual std::uint32_t TextureMipWriteIndex(krhi::ITexture* texture, std::uint32_t mip) = 0;
  virtual std::uint32_t BufferViewWriteIndex(krhi::IBuffer* buffer) = 0;
  virtual std::uint32_t TextureViewWriteIndex(krhi::ITexture* texture) = 0;
  // A bound pipeline's dispatch in the open frame: reads as shader-read views, writes as
  // unordered-access views of mip 0, by position.
  virtual void DispatchBound(std::uint32_t pipeline, std::span<krhi::ITexture* const> reads,
                             std::span<krhi::ITexture* const> writes, std::span<const std::byte> constants,
                             std::uint32_t x, std::uint32_t y, std::uint32_t z) = 0;
};

}  // namespace kemlin::render
