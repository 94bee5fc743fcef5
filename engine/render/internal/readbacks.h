#pragma once

// GPU data read back to the CPU: a whole buffer at once (blocking) or a range later through
// a callback, completed strictly in request order once the GPU has passed the fence set
// after the submission that carried the copy. Staging buffers are pooled by size.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "engine/render/api/screen_census.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class GpuResources;

class Readbacks {
 public:
  static constexpr std::size_t kPooledStaging = 16;
  using Callback = std::function<void(std::span<const std::byte>)>;

  explicit Readbacks(GpuResources& resources) : resources_(resources) {}

  // Records a copy of the whole buffer, runs `wait` (the full GPU wait) and answers its
  // bytes; empty for an invalid handle, a lost device or a failed map.
  std::vector<std::byte> ReadbackBuffer(std::uint32_t buffer, const std::function<void()>& wait);
  // Copies the texture's first subresource into a staging texture of its size and format,
  // runs `wait` and answers width x height x 4 bytes, rows packed (each row's first
  // width x 4 bytes); empty for no texture, a lost device or a failed map.
  std::vector<std::byte> ReadbackTexture(const krhi::TextureHandle& texture, const std::function<void()>& wait);
  // Records a copy of `count` bytes from `offset` (0 or too many: to the end) for the
  // callback; ignored for a lost device, an empty callback, an invalid handle or an offset
  // past the end.
  void RequestAsync(std::uint32_t buffer, Callback callback, std::uint64_t offset, std::uint64_t count);
  // After a submission: every readback without a fence gets one on the graphics queue.
  void FenceReadbacks();
  // Calls back the readbacks whose fence has passed, in request order; a lost device drops
  // them all without calling back.
  void CompleteReadbacks();

  std::size_t Pending() const { return pending_.size(); }
  std::size_t PooledStaging() const { return staging_.size(); }

  // The latest screen census, written by the census readback.
  void SetScreenCensus(const ScreenCensus& census);
  ScreenCensus LatestScreenCensus() const;

 private:
  struct Request {
    krhi::BufferHandle staging;
    std::uint64_t bytes = 0;
    krhi::EventQueryHandle fence;
    Callback callback;
  };
  krhi::BufferHandle TakeStaging(std::uint64_t bytes);
  void ReturnStaging(krhi::BufferHandle buffer);

  GpuResources& resources_;
  std::deque<Request> pending_;
  std::deque<krhi::BufferHandle> staging_;
  std::vector<krhi::EventQueryHandle> queries_;
  mutable std::mutex census_mutex_;
  ScreenCensus census_{};
};

}  // namespace kemlin::render
