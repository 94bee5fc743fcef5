#pragma once

// The renderer's GPU resources: textures and buffers behind checked handles with their
// bindless slots, the view-descriptor cache for library objects, the deferred release of
// what is dropped, and where commands issued from outside the frame graph are recorded.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "engine/render/api/records.h"
#include "engine/render/api/library_format.h"
#include "engine/render/internal/descriptor_heap.h"
#include "engine/render/internal/frame_fences.h"
#include "engine/render/internal/resource_table.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

// The state an access kind of `RequireBufferState` and `RequireTextureState` asks for: 0
// shader read, 1 unordered access, 2 shader read and indirect argument, anything else
// common.
krhi::ResourceStates StateOfAccess(std::uint8_t access);

// Whether a buffer of `byte_size` holds the geometry-streaming requests of `pages` pages
// and `maximum` requests: 16 + 4 x pages + 8 x maximum bytes, summed in 64 bits so no
// wrapped sum lets a small buffer through.
bool StreamRequestsFit(std::uint64_t byte_size, std::uint32_t pages, std::uint32_t maximum);

struct GpuResourcesDesc {
  krhi::IDevice* device = nullptr;
  krhi::DescriptorTableHandle table;  // the bindless resource table (may be null)
  std::uint32_t descriptor_capacity = 65536;
  std::uint32_t descriptor_base = 0;
  std::uint32_t max_index = kHandleIndexMask;  // highest table index (tests lower it)
  const std::atomic<bool>* device_lost = nullptr;  // null: never lost
};

class GpuResources {
 public:
  explicit GpuResources(const GpuResourcesDesc& desc);
  ~GpuResources();

  std::uint32_t CreateTexture(const TextureDesc& desc);
  // A buffer with a stride is structured (read as structured data); without, a constant
  // buffer.
  std::uint32_t CreateBuffer(const BufferDesc& desc, bool build_input = false);
  // The scene's own buffers: structured, stride x max(count, 1) bytes (an empty buffer
  // still has one element); `build_input` lets acceleration-structure builds read it.
  std::uint32_t CreateSceneBuffer(std::uint32_t count, std::uint32_t stride, std::string_view name, bool writable,
                                  bool build_input);
  // Structured and shader-writable, count x stride bytes.
  std::uint32_t CreateWritableBuffer(std::uint32_t count, std::uint32_t stride, std::string_view name);
  // Raw 32-bit words with a read view and, when writable, an unordered-access view;
  // `indirect` lets draws and dispatches take their arguments from it.
  std::uint32_t CreateRawBuffer(std::uint64_t byte_size, std::string_view name, bool writable, bool indirect);
  // A 256-byte constant buffer whose first 48 bytes are written from `data` at once.
  std::uint32_t CreateConstantBlock(std::span<const std::byte, 48> data, std::string_view name);
  void DestroyBuffer(std::uint32_t buffer);
  void DestroyTexture(std::uint32_t texture);
  // Frees the entry and queues its object and slots (and `extra`, even for a stale handle)
  // behind the next frame fence.
  void ReleaseBuffer(std::uint32_t buffer, std::shared_ptr<void> extra);

  void UploadTexture(std::uint32_t texture, std::uint32_t array_slice, std::uint32_t mip, const void* data,
                     std::uint32_t row_pitch);
  // The one buffer write: ignored for an invalid handle, no bytes or a lost device; the
  // buffer returns to its permanent state afterwards.
  void UploadBuffer(std::uint32_t buffer, std::span<const std::byte> bytes, std::uint64_t byte_offset);
  void RequireBufferState(std::uint32_t buffer, std::uint8_t access);
  // A live, shader-writable buffer with pages != 0 that fits the requests.
  bool AcceptsStreamRequests(std::uint32_t buffer, std::uint32_t pages, std::uint32_t maximum) const;

  std::uint32_t BufferReadIndex(std::uint32_t buffer) const;
  std::uint32_t TextureReadIndex(std::uint32_t texture) const;
  std::uint32_t BufferWriteIndex(std::uint32_t buffer) const;
  std::uint32_t TextureWriteIndex(std::uint32_t texture) const;

  // Views of library objects through the view cache, stamped with the current frame.
  std::uint32_t TextureMipReadIndex(const krhi::TextureHandle& texture, std::uint32_t mip);
  std::uint32_t BufferViewReadIndex(const krhi::BufferHandle& buffer);
  std::uint32_t TextureViewReadIndex(const krhi::TextureHandle& texture);
  std::uint32_t TextureMipWriteIndex(const krhi::TextureHandle& texture, std::uint32_t mip);
  std::uint32_t BufferViewWriteIndex(const krhi::BufferHandle& buffer);
  std::uint32_t TextureViewWriteIndex(const krhi::TextureHandle& texture);
  // A cached view of any texture (read or unordered access) under the caller's own key.
  std::uint32_t TextureDescriptor(const krhi::TextureHandle& texture, const krhi::DescriptorItem& view, bool write,
                                  std::uint32_t key);

  // The library objects behind handles (null when invalid).
  krhi::TextureHandle Texture(std::uint32_t texture) const;
  krhi::BufferHandle Buffer(std::uint32_t buffer) const;

  // Where commands go: the calling thread's list while a parallel group records, else the
  // frame's list while a frame is open, else the immediate list (opened on first use).
  krhi::ICommandList* RecordingTarget();
  // The immediate list, created on first use and opened when it is not open.
  krhi::ICommandList* ImmediateList();
  // The frame's command list while a frame is open; null closes the frame.
  void SetFrameCommandList(krhi::ICommandList* list) { frame_list_ = list; }
  bool FrameOpen() const { return frame_list_ != nullptr; }
  // The calling thread's list for this renderer (null clears it).
  void SetThreadCommandList(krhi::ICommandList* list);
  bool ImmediateOpen() const { return immediate_open_; }
  // Called after the immediate list is submitted (readbacks recorded into it get their
  // fence then).
  void SetImmediateSubmitted(std::function<void()> hook) { immediate_submitted_ = std::move(hook); }
  // Closes the immediate list and submits it unless the device is lost; true when it was
  // open.
  bool SubmitImmediate();

  // The full GPU wait: submits the immediate list, sets a fence, waits for the device,
  // frees every queued release and lets the library collect its garbage.
  void WaitGpuIdle(bool async_compute);

  void SetFrameIndex(std::uint32_t frame) { frame_index_ = frame; }
  std::uint32_t FrameIndex() const { return frame_index_; }
  bool DeviceLost() const { return device_lost_ != nullptr && device_lost_->load(); }

  krhi::IDevice* Device() const { return device_; }
  DescriptorHeap& Heap() { return heap_; }
  ViewCache& Views() { return views_; }
  FrameFences& Fences() { return fences_; }
  const ResourceTable<krhi::ITexture>& Textures() const { return textures_; }
  const ResourceTable<krhi::IBuffer>& Buffers() const { return buffers_; }
  ResourceTable<krhi::ITexture>& Textures() { return textures_; }

 private:
  template <class Object>
  void ReleaseHandle(ResourceTable<Object>& table, std::uint32_t handle, std::shared_ptr<void> extra);
  std::uint32_t AllocateView(const krhi::DescriptorItem& item);

  krhi::IDevice* device_;
  const std::atomic<bool>* device_lost_;
  DescriptorHeap heap_;
  ViewCache views_;
  FrameFences fences_;
  ResourceTable<krhi::ITexture> textures_;
  ResourceTable<krhi::IBuffer> buffers_;
  krhi::ICommandList* frame_list_ = nullptr;
  krhi::CommandListHandle immediate_;
  bool immediate_open_ = false;
  std::function<void()> immediate_submitted_;
  std::uint32_t frame_index_ = 0;
};

}  // namespace kemlin::render
