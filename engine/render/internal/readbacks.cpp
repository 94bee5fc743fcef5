#include "engine/render/internal/readbacks.h"

#include <algorithm>
#include <cstring>

#include "engine/render/internal/gpu_resources.h"

namespace kemlin::render {
namespace {

krhi::BufferHandle CpuReadable(krhi::IDevice* device, std::uint64_t bytes, const char* name,
                               krhi::ResourceStates state) {
  krhi::BufferDesc desc;
  desc.byte_size = bytes;
  desc.debug_name = name;
  desc.cpu_access = krhi::CpuAccess::Read;
  desc.initial_state = state;
  desc.keep_initial_state = true;
  return device->CreateBuffer(desc);
}

}  // namespace

std::vector<std::byte> Readbacks::ReadbackBuffer(std::uint32_t buffer, const std::function<void()>& wait) {
  const krhi::BufferHandle source = resources_.Buffer(buffer);
  if (!source || resources_.DeviceLost()) return {};
  krhi::IDevice* device = resources_.Device();
  const std::uint64_t bytes = source->Desc().byte_size;
  krhi::BufferHandle staging = CpuReadable(device, bytes, "buffer readback", krhi::ResourceStates::CopyDest);
  if (!staging) return {};
  resources_.RecordingTarget()->CopyBuffer(staging, 0, source, 0, bytes);
  wait();
  const void* mapped = device->MapBuffer(staging, krhi::CpuAccess::Read);
  if (mapped == nullptr) return {};
  std::vector<std::byte> result(bytes);
  std::memcpy(result.data(), mapped, bytes);
  device->UnmapBuffer(staging);
  return result;
}

std::vector<std::byte> Readbacks::ReadbackTexture(const krhi::TextureHandle& texture,
                                                  const std::function<void()>& wait) {
  if (!texture || resources_.DeviceLost()) return {};
  krhi::IDevice* device = resources_.Device();
  const krhi::TextureDesc& source = texture->Desc();
  krhi::TextureDesc desc;
  desc.width = source.width;
  desc.height = source.height;
  desc.format = source.format;
  desc.debug_name = "texture readback";
  desc.is_shader_resource = false;
  desc.cpu_access = krhi::CpuAccess::Read;
  desc.initial_state = krhi::ResourceStates::CopyDest;
  desc.keep_initial_state = true;
  const krhi::TextureHandle staging = device->CreateTexture(desc);
  if (!staging) return {};
  resources_.RecordingTarget()->CopyTexture(staging, {}, texture, {});
  wait();
  std::uint64_t pitch = 0;
  const auto* mapped =
      static_cast<const std::byte*>(device->MapStagingTexture(staging, {}, krhi::CpuAccess::Read, &pitch));
  if (mapped == nullptr) return {};
  const std::uint64_t row = std::uint64_t{desc.width} * 4;
  // A row never reads past its own pitch (a format narrower than 4 bytes a texel).
  const std::uint64_t copied = std::min(row, pitch);
  std::vector<std::byte> result(row * desc.height);
  for (std::uint64_t y = 0; y < desc.height; ++y) std::memcpy(result.data() + y * row, mapped + y * pitch, copied);
  device->UnmapStagingTexture(staging);
  return result;
}

void Readbacks::RequestAsync(std::uint32_t buffer, Callback callback, std::uint64_t offset, std::uint64_t count) {
  const krhi::BufferHandle source = resources_.Buffer(buffer);
  if (resources_.DeviceLost() || !callback || !source) return;
  const std::uint64_t size = source->Desc().byte_size;
  if (offset >= size) return;
  const std::uint64_t bytes = count >= 1 && count <= size - offset ? count : size - offset;
  krhi::BufferHandle staging = TakeStaging(bytes);
  if (!staging) return;
  resources_.RecordingTarget()->CopyBuffer(staging, 0, source, offset, bytes);
  pending_.push_back({std::move(staging), bytes, nullptr, std::move(callback)});
}

krhi::BufferHandle Readbacks::TakeStaging(std::uint64_t bytes) {
  const auto found = std::find_if(staging_.begin(), staging_.end(),
                                  [bytes](const krhi::BufferHandle& b) { return b->Desc().byte_size == bytes; });
  if (found != staging_.end()) {
    krhi::BufferHandle buffer = std::move(*found);
    staging_.erase(found);
    return buffer;
  }
  return CpuReadable(resources_.Device(), bytes, "async readback", krhi::ResourceStates::CopyDest);
}

void Readbacks::ReturnStaging(krhi::BufferHandle buffer) {
  if (staging_.size() >= kPooledStaging) staging_.pop_front();
  staging_.push_back(std::move(buffer));
}

void Readbacks::FenceReadbacks() {
  krhi::IDevice* device = resources_.Device();
  for (Request& readback : pending_) {
    if (readback.fence) continue;
    if (queries_.empty()) {
      readback.fence = device->CreateEventQuery();
    } else {
      readback.fence = std::move(queries_.back());
      queries_.pop_back();
    }
    if (readback.fence) device->SetEventQuery(readback.fence, krhi::QueueType::Graphics);
  }
}

void Readbacks::CompleteReadbacks() {
  krhi::IDevice* device = resources_.Device();
  if (resources_.DeviceLost()) {
    pending_.clear();
    return;
  }
  while (!pending_.empty()) {
    Request& readback = pending_.front();
    if (!readback.fence || !device->PollEventQuery(readback.fence)) break;
    Request done = std::move(readback);
    pending_.pop_front();
    const void* mapped = device->MapBuffer(done.staging, krhi::CpuAccess::Read);
    if (mapped != nullptr) {
      done.callback(std::span<const std::byte>(static_cast<const std::byte*>(mapped), done.bytes));
      device->UnmapBuffer(done.staging);
    }
    ReturnStaging(std::move(done.staging));
    device->ResetEventQuery(done.fence);
    queries_.push_back(std::move(done.fence));
  }
}

void Readbacks::SetScreenCensus(const ScreenCensus& census) {
  std::lock_guard lock(census_mutex_);
  census_ = census;
}

ScreenCensus Readbacks::LatestScreenCensus() const {
  std::lock_guard lock(census_mutex_);
  return census_;
}

}  // namespace kemlin::render
