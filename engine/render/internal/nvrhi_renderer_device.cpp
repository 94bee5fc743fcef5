// The GpuDevice, ShaderLibrary and KernelRenderer slots: the wait rule, then the core's
// resources, pipelines and draw commands.

#include <limits>

#include "engine/render/api/library_format.h"
#include "engine/render/internal/nvrhi_renderer.h"

namespace kemlin::render {

const GpuDeviceInfo& NvrhiRenderer::DeviceInfo() const { return core_->DeviceInfo(); }

bool NvrhiRenderer::CanSampleFormat(TextureFormat format) {
  Wait();
  const krhi::Format library = LibraryFormat(format);
  return library != krhi::Format::Unknown && core_->Device()->SupportsFormat(library);
}

void NvrhiRenderer::WaitIdle() {
  Wait();
  core_->WaitIdle();
}

bool NvrhiRenderer::IsDeviceLost() const { return core_->DeviceLost(); }

bool NvrhiRenderer::VideoMemory(VideoMemoryFigures& out) {
  const std::optional<VideoMemoryFigures> figures = core_->Context().MemoryBudget();
  if (!figures) return false;
  out = *figures;
  return true;
}

std::uint32_t NvrhiRenderer::CreateTexture(const TextureDesc& desc) {
  Wait();
  return core_->Resources().CreateTexture(desc);
}

std::uint32_t NvrhiRenderer::CreateBuffer(const BufferDesc& desc) {
  Wait();
  return core_->Resources().CreateBuffer(desc);
}

void NvrhiRenderer::DestroyBuffer(std::uint32_t buffer) {
  Wait();
  core_->Resources().DestroyBuffer(buffer);
}

void NvrhiRenderer::DestroyTexture(std::uint32_t texture) {
  Wait();
  core_->Resources().DestroyTexture(texture);
}

void NvrhiRenderer::UploadTexture(std::uint32_t texture, std::uint32_t array_slice, std::uint32_t mip,
                                  const void* data, std::uint32_t row_pitch) {
  Wait();
  core_->Resources().UploadTexture(texture, array_slice, mip, data, row_pitch);
}

void NvrhiRenderer::UploadBuffer(std::uint32_t buffer, std::span<const std::byte> bytes, std::uint64_t byte_offset) {
  Wait();
  core_->Resources().UploadBuffer(buffer, bytes, byte_offset);
}

std::uint32_t NvrhiRenderer::BufferReadIndex(std::uint32_t buffer) {
  Wait();
  return core_->Resources().BufferReadIndex(buffer);
}

std::uint32_t NvrhiRenderer::TextureReadIndex(std::uint32_t texture) {
  Wait();
  return core_->Resources().TextureReadIndex(texture);
}

std::uint32_t NvrhiRenderer::BufferWriteIndex(std::uint32_t buffer) {
  Wait();
  return core_->Resources().BufferWriteIndex(buffer);
}

std::uint32_t NvrhiRenderer::TextureWriteIndex(std::uint32_t texture) {
  Wait();
  return core_->Resources().TextureWriteIndex(texture);
}

void NvrhiRenderer::Dispatch(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                             std::uint32_t z) {
  Wait();
  core_->Commands().Dispatch(pipeline, constants, x, y, z);
}

void NvrhiRenderer::DispatchMesh(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t x, std::uint32_t y,
                                 std::uint32_t z) {
  Wait();
  core_->Commands().DispatchMesh(pipeline, constants, x, y, z);
}

void NvrhiRenderer::DrawIndirect(std::uint32_t pipeline, std::uint32_t constants, std::uint32_t arguments,
                                 std::uint64_t byte_offset) {
  Wait();
  // The commands take 32-bit offsets: a larger one would draw from the wrapped offset.
  if (byte_offset > std::numeric_limits<std::uint32_t>::max()) return;
  core_->Commands().DrawIndirect(pipeline, constants, arguments, static_cast<std::uint32_t>(byte_offset));
}

void NvrhiRenderer::RequireTextureState(std::uint32_t texture, std::uint8_t access) {
  Wait();
  core_->Commands().RequireTextureState(texture, access);
}

void NvrhiRenderer::RequireBufferState(std::uint32_t buffer, std::uint8_t access) {
  Wait();
  core_->Resources().RequireBufferState(buffer, access);
}

std::uint32_t NvrhiRenderer::CreateComputePipeline(const ShaderBlobPair& compute) {
  Wait();
  return core_->Pipelines().CreateComputePipeline(compute);
}

std::uint32_t NvrhiRenderer::CreateMeshPipeline(const ShaderBlobPair& amplification, const ShaderBlobPair& mesh,
                                                const ShaderBlobPair& pixel, bool framebuffer) {
  Wait();
  return core_->Pipelines().CreateMeshPipeline(amplification, mesh, pixel, framebuffer);
}

std::uint32_t NvrhiRenderer::CreateVertexPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel,
                                                  bool framebuffer) {
  Wait();
  return core_->Pipelines().CreateVertexPipeline(vertex, pixel, framebuffer);
}

std::uint32_t NvrhiRenderer::CreateDrawPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel,
                                                const DrawState& state) {
  Wait();
  return core_->Pipelines().CreateDrawPipeline(vertex, pixel, state);
}

std::uint32_t NvrhiRenderer::CreateBoundPipeline(const ShaderBlobPair& code, const BoundPipelineDesc& desc) {
  Wait();
  return core_->Pipelines().CreateBoundPipeline(code, desc, core_->BoundConstantsPool());
}

std::uint32_t NvrhiRenderer::CreateMeshletDrawPipeline(const ShaderBlobPair& amplification,
                                                       const ShaderBlobPair& mesh, const ShaderBlobPair& pixel,
                                                       const DrawState& state) {
  Wait();
  return core_->Pipelines().CreateMeshletDrawPipeline(amplification, mesh, pixel, state);
}

std::uint32_t NvrhiRenderer::CreateMeshShadowPipeline(const ShaderBlobPair& amplification,
                                                      const ShaderBlobPair& mesh) {
  Wait();
  return core_->Pipelines().CreateMeshShadowPipeline(amplification, mesh);
}

std::uint32_t NvrhiRenderer::CreateShadowPipeline(const ShaderBlobPair& vertex, const ShaderBlobPair& pixel) {
  Wait();
  return core_->Pipelines().CreateShadowPipeline(vertex, pixel);
}

krhi::IDevice* NvrhiRenderer::Device() {
  Wait();
  return core_->Device();
}

std::uint32_t NvrhiRenderer::TextureMipReadIndex(krhi::ITexture* texture, std::uint32_t mip) {
  Wait();
  return core_->Resources().TextureMipReadIndex(Borrow(texture), mip);
}

std::uint32_t NvrhiRenderer::BufferViewReadIndex(krhi::IBuffer* buffer) {
  Wait();
  return core_->Resources().BufferViewReadIndex(Borrow(buffer));
}

std::uint32_t NvrhiRenderer::TextureViewReadIndex(krhi::ITexture* texture) {
  Wait();
  return core_->Resources().TextureViewReadIndex(Borrow(texture));
}

std::uint32_t NvrhiRenderer::TextureMipWriteIndex(krhi::ITexture* texture, std::uint32_t mip) {
  Wait();
  return core_->Resources().TextureMipWriteIndex(Borrow(texture), mip);
}

std::uint32_t NvrhiRenderer::BufferViewWriteIndex(krhi::IBuffer* buffer) {
  Wait();
  return core_->Resources().BufferViewWriteIndex(Borrow(buffer));
}

std::uint32_t NvrhiRenderer::TextureViewWriteIndex(krhi::ITexture* texture) {
  Wait();
  return core_->Resources().TextureViewWriteIndex(Borrow(texture));
}

void NvrhiRenderer::DispatchBound(std::uint32_t pipeline, std::span<krhi::ITexture* const> reads,
                                  std::span<krhi::ITexture* const> writes, std::span<const std::byte> constants,
                                  std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  Wait();
  core_->Commands().DispatchBound(pipeline, reads, writes, constants, x, y, z);
}

}  // namespace kemlin::render
