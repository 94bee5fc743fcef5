#include "engine/render/internal/gpu_resources.h"

#include <algorithm>
#include <array>
#include <string>

namespace kemlin::render {
namespace {

using krhi::ResourceStates;

// The calling thread's recording list, for the renderer that set it.
struct ThreadList {
  const GpuResources* owner = nullptr;
  krhi::ICommandList* list = nullptr;
};
thread_local ThreadList t_thread_list;

krhi::TextureSubresourceSet MipSlices(const krhi::TextureDesc& desc, std::uint32_t mip) {
  // A 2-D array's mip view covers every slice; a plain texture has one.
  const bool array = desc.dimension == krhi::TextureDimension::Texture2DArray;
  return {mip, 1, 0, array ? krhi::TextureSubresourceSet::kAll : 1};
}

krhi::DescriptorItem TextureView(bool write, krhi::TextureSubresourceSet subresources) {
  krhi::DescriptorItem item;
  item.kind = write ? krhi::DescriptorKind::TextureUav : krhi::DescriptorKind::TextureSrv;
  item.subresources = subresources;
  return item;
}

}  // namespace

krhi::Format LibraryFormat(TextureFormat format) {
  static constexpr std::array<krhi::Format, 18> kFormats{
      krhi::Format::R8_UINT,      krhi::Format::R32_SINT,       krhi::Format::R32_UINT,
      krhi::Format::R32_FLOAT,    krhi::Format::RGBA8_UNORM,    krhi::Format::RGBA16_FLOAT,
      krhi::Format::RGBA32_FLOAT, krhi::Format::SRGBA8_UNORM,   krhi::Format::BC5_UNORM,
      krhi::Format::BC7_UNORM,    krhi::Format::BC7_UNORM_SRGB, krhi::Format::R8_UNORM,
      krhi::Format::RG16_FLOAT,   krhi::Format::RG32_FLOAT,     krhi::Format::R16_FLOAT,
      krhi::Format::R16_UINT,     krhi::Format::RG8_UNORM,      krhi::Format::R10G10B10A2_UNORM};
  const auto index = static_cast<std::size_t>(format);
  return index < kFormats.size() ? kFormats[index] : krhi::Format::Unknown;
}

ResourceStates StateOfAccess(std::uint8_t access) {
  switch (access) {
    case 0: return ResourceStates::ShaderResource;
    case 1: return ResourceStates::UnorderedAccess;
    case 2: return ResourceStates::ShaderResource | ResourceStates::IndirectArgument;
    default: return ResourceStates::Common;
  }
}

bool StreamRequestsFit(std::uint64_t byte_size, std::uint32_t pages, std::uint32_t maximum) {
  const std::uint64_t needed = 16 + 4 * static_cast<std::uint64_t>(pages) + 8 * static_cast<std::uint64_t>(maximum);
  return byte_size >= needed;
}

GpuResources::GpuResources(const GpuResourcesDesc& desc)
    : device_(desc.device),
      device_lost_(desc.device_lost),
      heap_(desc.device, desc.table, desc.descriptor_capacity, desc.descriptor_base),
      views_(heap_),
      fences_(desc.device, &heap_),
      textures_(desc.max_index),
      buffers_(desc.max_index) {}

GpuResources::~GpuResources() {
  if (t_thread_list.owner == this) t_thread_list = {};
}

std::uint32_t GpuResources::AllocateView(const krhi::DescriptorItem& item) {
  const std::uint32_t slot = heap_.Allocate();
  if (slot != 0) heap_.Write(slot, item);
  return slot;
}

std::uint32_t GpuResources::CreateTexture(const TextureDesc& desc) {
  krhi::TextureDesc texture_desc;
  texture_desc.width = desc.width;
  texture_desc.height = desc.height;
  texture_desc.array_size = desc.depth_or_slices;
  texture_desc.mip_levels = desc.mips;
  texture_desc.format = LibraryFormat(desc.format);
  texture_desc.dimension =
      desc.depth_or_slices >= 2 ? krhi::TextureDimension::Texture2DArray : krhi::TextureDimension::Texture2D;
  texture_desc.is_uav = desc.writable;
  texture_desc.initial_state = ResourceStates::ShaderResource;
  texture_desc.keep_initial_state = true;
  texture_desc.debug_name = std::string(desc.name);
  krhi::TextureHandle texture = device_->CreateTexture(texture_desc);
  if (!texture) return 0;

  krhi::DescriptorItem read = TextureView(false, krhi::kAllSubresources);
  read.resource = texture;
  std::uint32_t write_slot = 0;
  const std::uint32_t read_slot = AllocateView(read);
  if (desc.writable) {
    krhi::DescriptorItem write = TextureView(true, {0, 1, 0, krhi::TextureSubresourceSet::kAll});
    write.resource = texture;
    write_slot = AllocateView(write);
  }
  // The slots stay taken when the table is full: they may already be in shaders' hands.
  return textures_.Insert(std::move(texture), SlotPair(read_slot, write_slot));
}

std::uint32_t GpuResources::CreateBuffer(const BufferDesc& desc, bool build_input) {
  const bool structured = desc.stride != 0;
  krhi::BufferDesc buffer_desc;
  buffer_desc.byte_size = desc.byte_size;
  buffer_desc.debug_name = std::string(desc.name);
  buffer_desc.struct_stride = desc.stride;
  buffer_desc.is_constant_buffer = !structured;
  buffer_desc.initial_state = structured ? ResourceStates::ShaderResource : ResourceStates::ConstantBuffer;
  buffer_desc.can_have_uavs = desc.writable;
  buffer_desc.is_draw_indirect_args = desc.indirect_arguments;
  buffer_desc.is_accel_struct_build_input = build_input;
  buffer_desc.keep_initial_state = true;
  krhi::BufferHandle buffer = device_->CreateBuffer(buffer_desc);
  if (!buffer) return 0;

  krhi::DescriptorItem read;
  read.kind = structured ? krhi::DescriptorKind::StructuredBufferSrv : krhi::DescriptorKind::ConstantBuffer;
  read.resource = buffer;
  const std::uint32_t read_slot = AllocateView(read);
  std::uint32_t write_slot = 0;
  if (structured && desc.writable) {
    krhi::DescriptorItem write;
    write.kind = krhi::DescriptorKind::StructuredBufferUav;
    write.resource = buffer;
    write_slot = AllocateView(write);
  }
  return buffers_.Insert(std::move(buffer), SlotPair(read_slot, write_slot));
}

std::uint32_t GpuResources::CreateSceneBuffer(std::uint32_t count, std::uint32_t stride, std::string_view name,
                                              bool writable, bool build_input) {
  BufferDesc desc;
  desc.byte_size = static_cast<std::uint64_t>(stride) * std::max(count, 1u);
  desc.stride = stride;
  desc.writable = writable;
  desc.name = name;
  return CreateBuffer(desc, build_input);
}

std::uint32_t GpuResources::CreateWritableBuffer(std::uint32_t count, std::uint32_t stride, std::string_view name) {
  BufferDesc desc;
  desc.byte_size = static_cast<std::uint64_t>(stride) * count;
  desc.stride = stride;
  desc.writable = true;
  desc.name = name;
  return CreateBuffer(desc);
}

std::uint32_t GpuResources::CreateRawBuffer(std::uint64_t byte_size, std::string_view name, bool writable,
                                           bool indirect) {
  krhi::BufferDesc buffer_desc;
  buffer_desc.byte_size = byte_size;
  buffer_desc.debug_name = std::string(name);
  buffer_desc.can_have_raw_views = true;
  buffer_desc.initial_state = ResourceStates::ShaderResource;
  buffer_desc.can_have_uavs = writable;
  buffer_desc.is_draw_indirect_args = indirect;
  buffer_desc.keep_initial_state = true;
  krhi::BufferHandle buffer = device_->CreateBuffer(buffer_desc);
  if (!buffer) return 0;
  krhi::DescriptorItem read;
  read.kind = krhi::DescriptorKind::RawBufferSrv;
  read.resource = buffer;
  const std::uint32_t read_slot = AllocateView(read);
  std::uint32_t write_slot = 0;
  if (writable) {
    krhi::DescriptorItem write;
    write.kind = krhi::DescriptorKind::RawBufferUav;
    write.resource = buffer;
    write_slot = AllocateView(write);
  }
  return buffers_.Insert(std::move(buffer), SlotPair(read_slot, write_slot));
}

std::uint32_t GpuResources::CreateConstantBlock(std::span<const std::byte, 48> data, std::string_view name) {
  BufferDesc desc;
  desc.byte_size = 256;
  desc.name = name;
  const std::uint32_t buffer = CreateBuffer(desc);
  UploadBuffer(buffer, data, 0);
  return buffer;
}

template <class Object>
void GpuResources::ReleaseHandle(ResourceTable<Object>& table, std::uint32_t handle, std::shared_ptr<void> extra) {
  DeferredRelease release;
  release.extra = std::move(extra);
  if (auto taken = table.Take(handle)) {
    release.resource = std::move(taken->object);
    release.slot_a = ReadSlot(taken->slots);
    release.slot_b = WriteSlot(taken->slots);
  }
  fences_.QueueRelease(std::move(release));
}

void GpuResources::DestroyBuffer(std::uint32_t buffer) { ReleaseHandle(buffers_, buffer, nullptr); }
void GpuResources::DestroyTexture(std::uint32_t texture) { ReleaseHandle(textures_, texture, nullptr); }
void GpuResources::ReleaseBuffer(std::uint32_t buffer, std::shared_ptr<void> extra) {
  ReleaseHandle(buffers_, buffer, std::move(extra));
}

void GpuResources::UploadTexture(std::uint32_t texture, std::uint32_t array_slice, std::uint32_t mip,
                                 const void* data, std::uint32_t row_pitch) {
  const auto* entry = textures_.Find(texture);
  if (entry == nullptr || data == nullptr || DeviceLost()) return;
  const krhi::TextureDesc& desc = entry->object->Desc();
  if (mip >= desc.mip_levels || array_slice >= desc.array_size) return;
  // The subresource's bytes: its rows of blocks at the given pitch, the last row only as
  // long as its blocks (a tightly cut source ends there).
  const krhi::FormatInfo info = krhi::GetFormatInfo(desc.format);
  const std::uint64_t width = std::max(1u, desc.width >> mip);
  const std::uint64_t height = std::max(1u, desc.height >> mip);
  const std::uint64_t row_bytes = (width + info.block_size - 1) / info.block_size * info.bytes_per_block;
  const std::uint64_t rows = (height + info.block_size - 1) / info.block_size;
  if (row_pitch < row_bytes || row_bytes == 0) return;
  const auto* bytes = static_cast<const std::byte*>(data);
  krhi::ICommandList* list = RecordingTarget();
  list->WriteTexture(entry->object, array_slice, mip,
                     std::span<const std::byte>(bytes, (rows - 1) * row_pitch + row_bytes), row_pitch);
  list->SetTextureState(entry->object, {mip, 1, array_slice, 1}, ResourceStates::ShaderResource);
}

void GpuResources::UploadBuffer(std::uint32_t buffer, std::span<const std::byte> bytes, std::uint64_t byte_offset) {
  const auto* entry = buffers_.Find(buffer);
  if (entry == nullptr || bytes.empty() || DeviceLost()) return;
  krhi::ICommandList* list = RecordingTarget();
  list->WriteBuffer(entry->object, bytes, byte_offset);
  list->SetBufferState(entry->object, entry->object->Desc().initial_state);
  list->CommitBarriers();
}

void GpuResources::RequireBufferState(std::uint32_t buffer, std::uint8_t access) {
  const auto* entry = buffers_.Find(buffer);
  if (entry == nullptr || DeviceLost()) return;
  krhi::ICommandList* list = RecordingTarget();
  list->SetBufferState(entry->object, StateOfAccess(access));
  list->CommitBarriers();
}

bool GpuResources::AcceptsStreamRequests(std::uint32_t buffer, std::uint32_t pages, std::uint32_t maximum) const {
  const auto* entry = buffers_.Find(buffer);
  if (entry == nullptr || pages == 0 || !entry->object->Desc().can_have_uavs) return false;
  return StreamRequestsFit(entry->object->Desc().byte_size, pages, maximum);
}

std::uint32_t GpuResources::BufferReadIndex(std::uint32_t buffer) const {
  const auto* entry = buffers_.Find(buffer);
  return entry == nullptr ? 0 : heap_.Index(ReadSlot(entry->slots));
}
std::uint32_t GpuResources::TextureReadIndex(std::uint32_t texture) const {
  const auto* entry = textures_.Find(texture);
  return entry == nullptr ? 0 : heap_.Index(ReadSlot(entry->slots));
}
std::uint32_t GpuResources::BufferWriteIndex(std::uint32_t buffer) const {
  const auto* entry = buffers_.Find(buffer);
  return entry == nullptr ? 0 : heap_.Index(WriteSlot(entry->slots));
}
std::uint32_t GpuResources::TextureWriteIndex(std::uint32_t texture) const {
  const auto* entry = textures_.Find(texture);
  return entry == nullptr ? 0 : heap_.Index(WriteSlot(entry->slots));
}

krhi::TextureHandle GpuResources::Texture(std::uint32_t texture) const {
  const auto* entry = textures_.Find(texture);
  return entry == nullptr ? nullptr : entry->object;
}
krhi::BufferHandle GpuResources::Buffer(std::uint32_t buffer) const {
  const auto* entry = buffers_.Find(buffer);
  return entry == nullptr ? nullptr : entry->object;
}

std::uint32_t GpuResources::TextureMipReadIndex(const krhi::TextureHandle& texture, std::uint32_t mip) {
  if (!texture || mip >= texture->Desc().mip_levels) return 0;
  return views_.Get(texture, TextureView(false, MipSlices(texture->Desc(), mip)), false, mip, frame_index_);
}

std::uint32_t GpuResources::TextureViewReadIndex(const krhi::TextureHandle& texture) {
  if (!texture) return 0;
  return views_.Get(texture, TextureView(false, krhi::kAllSubresources), false, kWholeResource, frame_index_);
}

std::uint32_t GpuResources::TextureMipWriteIndex(const krhi::TextureHandle& texture, std::uint32_t mip) {
  if (!texture || mip >= texture->Desc().mip_levels) return 0;
  return views_.Get(texture, TextureView(true, {mip, 1, 0, krhi::TextureSubresourceSet::kAll}), true, mip,
                    frame_index_);
}

std::uint32_t GpuResources::TextureViewWriteIndex(const krhi::TextureHandle& texture) {
  if (!texture) return 0;
  return views_.Get(texture, TextureView(true, {0, 1, 0, krhi::TextureSubresourceSet::kAll}), true,
                    kWholeResource, frame_index_);
}

std::uint32_t GpuResources::BufferViewReadIndex(const krhi::BufferHandle& buffer) {
  if (!buffer) return 0;
  const krhi::BufferDesc& desc = buffer->Desc();
  krhi::DescriptorItem item;
  if (desc.is_constant_buffer) item.kind = krhi::DescriptorKind::ConstantBuffer;
  else if (desc.struct_stride == 0 && desc.can_have_raw_views) item.kind = krhi::DescriptorKind::RawBufferSrv;
  else item.kind = krhi::DescriptorKind::StructuredBufferSrv;
  return views_.Get(buffer, item, false, kWholeResource, frame_index_);
}

std::uint32_t GpuResources::BufferViewWriteIndex(const krhi::BufferHandle& buffer) {
  if (!buffer) return 0;
  const krhi::BufferDesc& desc = buffer->Desc();
  krhi::DescriptorItem item;
  item.kind = desc.struct_stride == 0 && desc.can_have_raw_views ? krhi::DescriptorKind::RawBufferUav
                                                                  : krhi::DescriptorKind::StructuredBufferUav;
  return views_.Get(buffer, item, true, kWholeResource, frame_index_);
}

std::uint32_t GpuResources::TextureDescriptor(const krhi::TextureHandle& texture, const krhi::DescriptorItem& view,
                                              bool write, std::uint32_t key) {
  return views_.Get(texture, view, write, key, frame_index_);
}

krhi::ICommandList* GpuResources::RecordingTarget() {
  if (t_thread_list.owner == this && t_thread_list.list != nullptr) return t_thread_list.list;
  if (frame_list_ != nullptr) return frame_list_;
  return ImmediateList();
}

krhi::ICommandList* GpuResources::ImmediateList() {
  if (!immediate_) immediate_ = device_->CreateCommandList({});
  if (!immediate_open_) {
    immediate_->Open();
    immediate_open_ = true;
  }
  return immediate_.get();
}

void GpuResources::SetThreadCommandList(krhi::ICommandList* list) {
  t_thread_list = list == nullptr ? ThreadList{} : ThreadList{this, list};
}

bool GpuResources::SubmitImmediate() {
  if (!immediate_open_) return false;
  immediate_->Close();
  immediate_open_ = false;
  if (!DeviceLost()) {
    const krhi::CommandListHandle lists[] = {immediate_};
    device_->ExecuteCommandLists(lists, krhi::QueueType::Graphics);
    if (immediate_submitted_) immediate_submitted_();
  }
  return true;
}

void GpuResources::WaitGpuIdle(bool async_compute) {
  if (SubmitImmediate() && !DeviceLost()) fences_.SignalFrameFence(async_compute);
  device_->WaitForIdle();
  fences_.WaitAll();
  device_->RunGarbageCollection();
}

}  // namespace kemlin::render
