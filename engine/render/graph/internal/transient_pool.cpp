#include "engine/render/graph/api/transient_pool.h"

#include <algorithm>

namespace kemlin::render::graph {
namespace {

using krhi::ResourceStates;

bool IsDepth(krhi::Format format) {
  return format == krhi::Format::D32 || format == krhi::Format::D24S8;
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t alignment) {
  return alignment < 2 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace

krhi::TextureDesc NormalisedTransientTexture(const krhi::TextureDesc& desc) {
  if (desc.keep_initial_state && desc.initial_state != ResourceStates::Unknown) return desc;
  krhi::TextureDesc copy = desc;
  if (copy.initial_state == ResourceStates::Unknown) {
    if (copy.is_render_target) {
      copy.initial_state = IsDepth(copy.format) ? ResourceStates{0x200} : ResourceStates{0x100};
    } else {
      copy.initial_state = copy.is_uav ? ResourceStates{0x80} : ResourceStates{0x60};
    }
  }
  copy.keep_initial_state = true;
  return copy;
}

krhi::BufferDesc NormalisedTransientBuffer(const krhi::BufferDesc& desc) {
  if (desc.keep_initial_state && desc.initial_state != ResourceStates::Common) return desc;
  krhi::BufferDesc copy = desc;
  if (copy.initial_state == ResourceStates::Common) {
    copy.initial_state = copy.can_have_uavs ? ResourceStates{0x80} : ResourceStates{0x60};
  }
  copy.keep_initial_state = true;
  return copy;
}

bool SameTransientBufferShape(const krhi::BufferDesc& a, const krhi::BufferDesc& b) {
  return a.byte_size == b.byte_size && a.struct_stride == b.struct_stride && a.format == b.format &&
         a.can_have_uavs == b.can_have_uavs && a.can_have_typed_views == b.can_have_typed_views &&
         a.can_have_raw_views == b.can_have_raw_views && a.is_vertex_buffer == b.is_vertex_buffer &&
         a.is_index_buffer == b.is_index_buffer && a.is_constant_buffer == b.is_constant_buffer &&
         a.is_draw_indirect_args == b.is_draw_indirect_args && a.initial_state == b.initial_state;
}

namespace {

template <class Handle>
void Age(std::vector<Handle>& entries, std::uint32_t max_age) {
  for (auto& entry : entries) ++entry.age;
  std::erase_if(entries, [max_age](const Handle& entry) { return entry.age > max_age; });
}

}  // namespace

bool SameTransientTexture(const krhi::TextureDesc& a, const krhi::TextureDesc& b) {
  if (a.has_clear_value != b.has_clear_value) return false;
  if (a.has_clear_value) {
    for (std::size_t i = 0; i < a.clear_value.size(); ++i) {
      if (!(a.clear_value[i] == b.clear_value[i])) return false;
    }
  }
  return a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.array_size == b.array_size && a.mip_levels == b.mip_levels &&
         a.sample_count == b.sample_count && a.sample_quality == b.sample_quality &&
         a.format == b.format && a.dimension == b.dimension &&
         a.is_shader_resource == b.is_shader_resource && a.is_render_target == b.is_render_target &&
         a.is_uav == b.is_uav && a.is_typeless == b.is_typeless &&
         a.initial_state == b.initial_state && a.keep_initial_state == b.keep_initial_state;
}

bool SameTransientBuffer(const krhi::BufferDesc& a, const krhi::BufferDesc& b) {
  return SameTransientBufferShape(a, b) && a.keep_initial_state == b.keep_initial_state &&
         a.cpu_access == b.cpu_access;
}

TransientPool::TransientPool(krhi::IDevice* device, TransientPoolOptions options)
    : device_(device), options_(options) {
  create_texture_ = [this](const krhi::TextureDesc& desc) {
    return device_ != nullptr ? device_->CreateTexture(desc) : krhi::TextureHandle{};
  };
  create_buffer_ = [this](const krhi::BufferDesc& desc) {
    return device_ != nullptr ? device_->CreateBuffer(desc) : krhi::BufferHandle{};
  };
}

TransientPool::~TransientPool() = default;

krhi::TextureHandle TransientPool::TakeFreeTexture(const krhi::TextureDesc& desc, bool restricted) {
  for (auto it = free_textures_.begin(); it != free_textures_.end(); ++it) {
    if (restricted && it->age == 0) continue;
    if (SameTransientTexture(it->texture->Desc(), desc)) {
      krhi::TextureHandle taken = std::move(it->texture);
      free_textures_.erase(it);
      return taken;
    }
  }
  // Without a device nothing is created and nothing counted.
  if (device_ == nullptr) return {};
  ++textures_created_;
  return create_texture_(desc);
}

krhi::BufferHandle TransientPool::TakeFreeBuffer(const krhi::BufferDesc& desc, bool restricted) {
  for (auto it = free_buffers_.begin(); it != free_buffers_.end(); ++it) {
    if (restricted && it->age == 0) continue;
    if (SameTransientBuffer(it->buffer->Desc(), desc)) {
      krhi::BufferHandle taken = std::move(it->buffer);
      free_buffers_.erase(it);
      return taken;
    }
  }
  if (device_ == nullptr) return {};
  ++buffers_created_;
  return create_buffer_(desc);
}

std::uint64_t TransientPool::AllocateRange(std::uint64_t size, std::uint64_t alignment) {
  std::uint64_t offset = 0;
  if (!live_ranges_.empty()) {
    bool found = false;
    std::uint64_t best_leftover = 0;
    for (std::size_t i = 0; i < live_ranges_.size(); ++i) {
      const std::uint64_t start =
          i == 0 ? 0 : RoundUp(live_ranges_[i - 1].offset + live_ranges_[i - 1].size, alignment);
      if (start + size > live_ranges_[i].offset) continue;
      const std::uint64_t leftover = live_ranges_[i].offset - start - size;
      if (!found || leftover < best_leftover) {
        found = true;
        best_leftover = leftover;
        offset = start;
      }
    }
    if (!found) offset = RoundUp(live_ranges_.back().offset + live_ranges_.back().size, alignment);
  }
  const auto at = std::upper_bound(
      live_ranges_.begin(), live_ranges_.end(), offset,
      [](std::uint64_t value, const Range& range) { return value < range.offset; });
  live_ranges_.insert(at, Range{offset, size});
  high_water_ = std::max(high_water_, offset + size);
  return offset;
}

TransientPool::Placed* TransientPool::FindOrMakePlaced(std::size_t slot, std::uint64_t offset) {
  if (heap_ == nullptr || offset + slots_[slot].size > heap_capacity_) return nullptr;
  for (Placed& placed : placed_) {
    if (!placed.in_use && placed.slot == slot && placed.offset == offset) {
      placed.in_use = true;
      placed.age = 0;
      return &placed;
    }
  }
  Placed placed{.slot = slot, .offset = offset, .in_use = true};
  const Slot& shape = slots_[slot];
  if (shape.is_texture) {
    placed.texture = device_->CreateTexture(shape.texture);
    if (placed.texture == nullptr || !device_->BindTextureMemory(placed.texture, heap_, offset))
      return nullptr;
    ++textures_created_;
  } else {
    placed.buffer = device_->CreateBuffer(shape.buffer);
    if (placed.buffer == nullptr || !device_->BindBufferMemory(placed.buffer, heap_, offset))
      return nullptr;
    ++buffers_created_;
  }
  placed_.push_back(std::move(placed));
  return &placed_.back();
}

void TransientPool::NoteAcquired(std::size_t slot, std::uint64_t offset,
                                 const krhi::IResource* resource) {
  live_.push_back({resource, slot, offset});
  Slot& s = slots_[slot];
  ++s.live;
  s.peak = std::max(s.peak, s.live);
  ++s.acquisitions;
  s.idle = 0;
}

krhi::TextureHandle TransientPool::AcquireTexture(const krhi::TextureDesc& request,
                                                  bool usedByAsyncCompute) {
  const krhi::TextureDesc desc = NormalisedTransientTexture(request);
  if (usedByAsyncCompute) return TakeFreeTexture(desc, true);
  const bool placeable = device_ != nullptr && options_.aliasing &&
                         desc.shared_resource_flags == 0 &&
                         (!options_.renderTargetsOnly || desc.is_render_target);
  if (!placeable) return TakeFreeTexture(desc, false);

  std::size_t slot = 0;
  while (slot < slots_.size() &&
         !(slots_[slot].is_texture && SameTransientTexture(slots_[slot].texture, desc)))
    ++slot;
  if (slot == slots_.size()) {
    Slot fresh{.texture = desc, .is_texture = true};
    fresh.texture.is_virtual = true;
    const krhi::TextureHandle probe = device_->CreateTexture(fresh.texture);
    if (probe == nullptr) return TakeFreeTexture(desc, false);
    const krhi::MemoryRequirements requirements = device_->GetTextureMemoryRequirements(probe);
    fresh.size = requirements.size;
    fresh.alignment = requirements.alignment;
    slots_.push_back(std::move(fresh));
  }
  const std::uint64_t offset = AllocateRange(slots_[slot].size, slots_[slot].alignment);
  krhi::TextureHandle result;
  if (Placed* placed = FindOrMakePlaced(slot, offset)) {
    result = placed->texture;
  } else {
    result = TakeFreeTexture(desc, false);
    ++dedicated_this_frame_;
  }
  NoteAcquired(slot, offset, result.get());
  return result;
}

krhi::BufferHandle TransientPool::AcquireBuffer(const krhi::BufferDesc& request,
                                                bool usedByAsyncCompute) {
  const krhi::BufferDesc desc = NormalisedTransientBuffer(request);
  if (usedByAsyncCompute) return TakeFreeBuffer(desc, true);
  const bool placeable = device_ != nullptr && options_.aliasing && !options_.renderTargetsOnly &&
                         desc.cpu_access == krhi::CpuAccess::None && !desc.is_volatile &&
                         desc.shared_resource_flags == 0;
  if (!placeable) return TakeFreeBuffer(desc, false);

  std::size_t slot = 0;
  while (slot < slots_.size() &&
         !(!slots_[slot].is_texture && SameTransientBufferShape(slots_[slot].buffer, desc) &&
           slots_[slot].buffer.keep_initial_state &&
           slots_[slot].buffer.cpu_access == krhi::CpuAccess::None)) {
    ++slot;
  }
  if (slot == slots_.size()) {
    Slot fresh{.buffer = desc, .is_texture = false};
    fresh.buffer.is_virtual = true;
    const krhi::BufferHandle probe = device_->CreateBuffer(fresh.buffer);
    if (probe == nullptr) return TakeFreeBuffer(desc, false);
    const krhi::MemoryRequirements requirements = device_->GetBufferMemoryRequirements(probe);
    fresh.size = requirements.size;
    fresh.alignment = requirements.alignment;
    slots_.push_back(std::move(fresh));
  }
  const std::uint64_t offset = AllocateRange(slots_[slot].size, slots_[slot].alignment);
  krhi::BufferHandle result;
  if (Placed* placed = FindOrMakePlaced(slot, offset)) {
    result = placed->buffer;
  } else {
    result = TakeFreeBuffer(desc, false);
    ++dedicated_this_frame_;
  }
  NoteAcquired(slot, offset, result.get());
  return result;
}

bool TransientPool::ReleasePlacement(const krhi::IResource* resource) {
  const auto it = std::find_if(live_.begin(), live_.end(),
                               [resource](const Live& l) { return l.resource == resource; });
  if (it == live_.end()) return false;
  const auto range = std::find_if(live_ranges_.begin(), live_ranges_.end(),
                                  [&](const Range& r) { return r.offset == it->offset; });
  if (range != live_ranges_.end()) live_ranges_.erase(range);
  --slots_[it->slot].live;
  for (Placed& placed : placed_) {
    if (placed.in_use && placed.slot == it->slot && placed.offset == it->offset)
      placed.in_use = false;
  }
  live_.erase(it);
  return true;
}

void TransientPool::ReleaseTexture(krhi::TextureHandle texture) {
  if (texture == nullptr) return;
  if (ReleasePlacement(texture.get()) && texture->Desc().is_virtual) return;
  free_textures_.push_back({.texture = std::move(texture)});
}

void TransientPool::ReleaseBuffer(krhi::BufferHandle buffer) {
  if (buffer == nullptr) return;
  if (ReleasePlacement(buffer.get()) && buffer->Desc().is_virtual) return;
  free_buffers_.push_back({.buffer = std::move(buffer)});
}

void TransientPool::ResetHeap(std::uint64_t bytes) {
  placed_.clear();
  heap_.reset();
  heap_capacity_ = 0;
  if (bytes == 0 || device_ == nullptr) return;
  const std::uint64_t rounded = RoundUp(bytes, kHeapGranularity);
  heap_ = device_->CreateHeap({.capacity = rounded,
                               .type = krhi::HeapType::DeviceLocal,
                               .debug_name = "render graph transients"});
  if (heap_ != nullptr) heap_capacity_ = rounded;
}

void TransientPool::EndFrame(std::uint32_t maxAge) {
  live_.clear();
  statistics_ = TransientStatistics{.heapBytes = heap_capacity_,
                                    .highWaterBytes = high_water_,
                                    .dedicated = dedicated_this_frame_};
  for (Slot& slot : slots_) {
    statistics_.withoutAliasingBytes += std::uint64_t{slot.peak} * slot.size;
    statistics_.unsharedBytes += std::uint64_t{slot.acquisitions} * slot.size;
    statistics_.acquisitions += slot.acquisitions;
    slot.live = slot.peak = slot.acquisitions = 0;
  }
  dedicated_this_frame_ = 0;
  live_ranges_.clear();
  const std::uint64_t high = high_water_;
  high_water_ = 0;

  if (high > heap_capacity_) {
    ResetHeap(high);
    shrink_frames_ = 0;
  } else if (2 * high < heap_capacity_) {
    if (++shrink_frames_ >= kShrinkFrames) {
      ResetHeap(high);
      shrink_frames_ = 0;
    }
  } else {
    shrink_frames_ = 0;
  }

  Age(free_textures_, maxAge);
  Age(free_buffers_, maxAge);
  Age(placed_, maxAge);

  std::vector<std::size_t> remap(slots_.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (++slots_[i].idle > maxAge) {
      remap[i] = SIZE_MAX;
      continue;
    }
    remap[i] = kept;
    if (kept != i) slots_[kept] = std::move(slots_[i]);
    ++kept;
  }
  slots_.resize(kept);
  std::erase_if(placed_, [&remap](const Placed& p) { return remap[p.slot] == SIZE_MAX; });
  for (Placed& placed : placed_) placed.slot = remap[placed.slot];
}

}  // namespace kemlin::render::graph
