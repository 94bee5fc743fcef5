#pragma once
// The GPU recorder's class, shared by its operations (gpu_recorder.cpp) and its readbacks
// and new-resource checks (readbacks.cpp).

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/render/api/kernel_renderer.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/pass/api/gpu_recorder.h"
#include "engine/render/pass/api/recorder.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render::pass::detail {

// krhi's lists take counted handles; the graph hands out plain pointers to objects it keeps
// alive (its state requests put counted ones into the list's tracking before the pass), so
// the recorder borrows them (krhi::Borrow).
using krhi::Borrow;

class GpuRecorder final : public Recorder {
 public:
  GpuRecorder(KernelRenderer& renderer, const graph::PassContext& context, ConstantPool::State& constants,
              SeenResources::State& seen, const Declaration& declaration, std::string_view pass_name,
              RecordScratch& scratch);

  ViewHandle ReadTextureMip(ResourceName name, std::uint32_t mip) override;
  ViewHandle ReadBuffer(ResourceName name) override;
  ViewHandle ReadTexture(ResourceName name) override;
  ViewHandle WriteTextureMip(ResourceName name, std::uint32_t mip) override;
  ViewHandle WriteBuffer(ResourceName name) override;
  ViewHandle WriteTexture(ResourceName name) override;
  TextureSize TextureExtent(ResourceName name) override;
  std::uint32_t TextureMipCount(ResourceName name) override;
  std::uint64_t BufferSize(ResourceName name) override;
  bool BufferIsNew(ResourceName name) override;
  bool TextureIsNew(ResourceName name) override;
  void Dispatch(std::uint32_t pipeline, Bytes parameters, std::uint32_t x, std::uint32_t y,
                std::uint32_t z) override;
  void DispatchIndirect(std::uint32_t pipeline, Bytes parameters, ResourceName arguments,
                        std::uint64_t offset) override;
  void DispatchBound(std::uint32_t pipeline, std::span<const ResourceName> reads,
                     std::span<const ResourceName> writes, Bytes parameters, std::uint32_t x,
                     std::uint32_t y, std::uint32_t z) override;
  void Draw(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
            std::uint32_t vertices, std::uint32_t instances) override;
  void DrawIndirect(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                    ResourceName arguments, std::uint64_t offset) override;
  void DrawMeshIndirect(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                        ResourceName arguments, std::uint64_t offset) override;
  void DrawMesh(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                std::uint32_t groups) override;
  void SceneView(const SceneViewRequest& request) override;
  void UploadTexture(ResourceName name, Bytes data, std::uint32_t row_pitch,
                     std::uint32_t mip) override;
  void UploadBuffer(ResourceName name, Bytes data, std::uint64_t offset) override;
  Bytes ReadbackBuffer(ResourceName name, std::uint64_t offset, std::uint64_t size) override;
  TexturePixels ReadbackTexture(ResourceName name) override;
  void ClearBuffer(ResourceName name, std::uint32_t value) override;
  void ClearTextureUint(ResourceName name, std::uint32_t value) override;
  void ClearTextureFloat(ResourceName name, float r, float g, float b, float a) override;
  void CopyTexture(ResourceName source, TextureRegion source_region, ResourceName destination,
                   TextureRegion destination_region) override;
  void CopyBuffer(ResourceName source, ResourceName destination, std::uint64_t size,
                  std::uint64_t source_offset, std::uint64_t destination_offset) override;
  NativeCommandList NativeCommands() override;
  void ResetState() override;
  NativeTextureInfo NativeTexture(ResourceName name) override;

  // Returns every resource an operation moved to its declared state.
  void FinishPass() { FlushRestores(); }

 private:
  Usage UsageOf(ResourceName name) const;
  bool IsDeclared(ResourceName name) const;
  std::uint32_t DeclaredState(ResourceName name) const;
  krhi::ITexture* Texture(ResourceName name) const;
  krhi::IBuffer* Buffer(ResourceName name) const;

  void AddUav(void* resource, std::uint8_t is_buffer);
  void RecordRestore(void* resource, std::uint8_t is_buffer, ResourceName name);
  void FlushRestores();
  void FlushIfTouched(void* resource, std::uint8_t is_buffer);
  void FlushIfTouched(void* a, std::uint8_t a_buffer, void* b, std::uint8_t b_buffer);
  void UavBarriers();
  void ReadTransitions(std::uint32_t state);
  void SetState(void* resource, std::uint8_t is_buffer, std::int32_t mip, std::uint32_t state);

  std::uint32_t AcquireConstants(Bytes parameters);
  void RecordDispatch(std::uint32_t pipeline, std::uint32_t constants, krhi::IBuffer* arguments,
                      std::uint64_t offset, std::uint32_t x, std::uint32_t y, std::uint32_t z);
  void RecordDraw(std::uint32_t pipeline, Bytes parameters, const DrawTargets& targets,
                  std::uint32_t a, std::uint32_t b, ResourceName arguments, std::uint64_t offset,
                  bool mesh);
  // The pass name for "%.*s" in reports.
  int Name() const { return static_cast<int>(pass_name_.size()); }
  const char* NameData() const { return pass_name_.data(); }

  KernelRenderer& renderer_;
  const graph::PassContext& context_;
  ConstantPool::State& constants_;
  SeenResources::State& seen_;
  std::span<const ResourceAccess> reads_;
  std::span<const ResourceAccess> writes_;
  std::span<const TextureCreate> textures_;
  std::span<const BufferCreate> buffers_;
  const Declaration& declaration_;
  std::string_view pass_name_;
  std::int32_t op_counter_ = 0;
  std::vector<UavResource>& uav_resources_;
  bool recorded_ = false;
  std::vector<BindingUse>& read_bindings_;
  std::vector<BindingUse>& write_bindings_;
  std::vector<StateRestore>& restores_;
  std::array<std::uint32_t, 8>& checked_pipelines_;
};

}  // namespace kemlin::render::pass::detail
