#pragma once
// GPU memory of the graph's transient textures and buffers: placed in one shared heap at
// offsets that resources with disjoint lifetimes share, or dedicated objects kept on free
// lists for reuse. Used only on the thread that renders the frame.

#include <cstdint>
#include <functional>
#include <vector>

#include "libs/krhi/api/krhi.h"

namespace kemlin::render::graph {

struct TransientPoolOptions {
  bool aliasing = true;
  bool renderTargetsOnly = false;  // the heap cannot mix resource kinds
  bool poisonTransients = false;
};

struct TransientStatistics {
  std::uint64_t heapBytes = 0;
  std::uint64_t highWaterBytes = 0;
  std::uint64_t withoutAliasingBytes = 0;
  std::uint64_t unsharedBytes = 0;
  std::uint32_t acquisitions = 0;
  std::uint32_t dedicated = 0;
};

class TransientPool {
 public:
  // A null device (a trace-only run) makes a pool that creates nothing and hands out empty
  // handles.
  TransientPool(krhi::IDevice* device, TransientPoolOptions options);
  ~TransientPool();
  TransientPool(const TransientPool&) = delete;
  TransientPool& operator=(const TransientPool&) = delete;

  krhi::TextureHandle AcquireTexture(const krhi::TextureDesc& desc, bool usedByAsyncCompute);
  krhi::BufferHandle AcquireBuffer(const krhi::BufferDesc& desc, bool usedByAsyncCompute);
  void ReleaseTexture(krhi::TextureHandle texture);
  void ReleaseBuffer(krhi::BufferHandle buffer);
  void EndFrame(std::uint32_t maxAge);

  const TransientStatistics& Statistics() const { return statistics_; }
  std::uint64_t texturesCreated() const { return textures_created_; }
  std::uint64_t buffersCreated() const { return buffers_created_; }
  std::uint64_t HeapCapacity() const { return heap_capacity_; }
  const krhi::HeapHandle& Heap() const { return heap_; }
  const TransientPoolOptions& Options() const { return options_; }

  static constexpr std::uint32_t kShrinkFrames = 121;
  static constexpr std::uint64_t kHeapGranularity = 65536;

 private:
  struct FreeEntry {
    krhi::TextureHandle texture;
    krhi::BufferHandle buffer;
    std::uint32_t age = 0;
  };
  struct Slot {
    krhi::TextureDesc texture;
    krhi::BufferDesc buffer;
    bool is_texture = false;
    std::uint64_t size = 0;
    std::uint64_t alignment = 0;
    std::uint32_t live = 0;
    std::uint32_t peak = 0;
    std::uint32_t acquisitions = 0;
    std::uint32_t idle = 0;
  };
  struct Placed {
    krhi::TextureHandle texture;
    krhi::BufferHandle buffer;
    std::size_t slot = 0;
    std::uint64_t offset = 0;
    bool in_use = false;
    std::uint32_t age = 0;
  };
  struct Live {
    const krhi::IResource* resource = nullptr;
    std::size_t slot = 0;
    std::uint64_t offset = 0;
  };
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  krhi::TextureHandle TakeFreeTexture(const krhi::TextureDesc& desc, bool restricted);
  krhi::BufferHandle TakeFreeBuffer(const krhi::BufferDesc& desc, bool restricted);
  std::uint64_t AllocateRange(std::uint64_t size, std::uint64_t alignment);
  Placed* FindOrMakePlaced(std::size_t slot, std::uint64_t offset);
  bool ReleasePlacement(const krhi::IResource* resource);
  void NoteAcquired(std::size_t slot, std::uint64_t offset, const krhi::IResource* resource);
  void ResetHeap(std::uint64_t bytes);

  krhi::IDevice* device_;
  TransientPoolOptions options_;
  std::function<krhi::TextureHandle(const krhi::TextureDesc&)> create_texture_;
  std::function<krhi::BufferHandle(const krhi::BufferDesc&)> create_buffer_;
  std::vector<FreeEntry> free_textures_;
  std::vector<FreeEntry> free_buffers_;
  std::uint64_t textures_created_ = 0;
  std::uint64_t buffers_created_ = 0;
  krhi::HeapHandle heap_;
  std::uint64_t heap_capacity_ = 0;
  std::uint32_t shrink_frames_ = 0;
  std::vector<Range> live_ranges_;
  std::uint64_t high_water_ = 0;
  std::vector<Slot> slots_;
  std::vector<Placed> placed_;
  std::vector<Live> live_;
  std::uint32_t dedicated_this_frame_ = 0;
  TransientStatistics statistics_;
};

// Texture descriptions equal for reuse: shape, format, usage flags, clear colour (as floats,
// when used), initial state and keep-initial-state; names and sharing flags aside.
bool SameTransientTexture(const krhi::TextureDesc& a, const krhi::TextureDesc& b);
bool SameTransientBuffer(const krhi::BufferDesc& a, const krhi::BufferDesc& b);
// Shape, format, usage flags and initial state: what a buffer's users see.
bool SameTransientBufferShape(const krhi::BufferDesc& a, const krhi::BufferDesc& b);

// The description an acquired object is created with: an unknown initial state becomes the
// usage's own (depth target 0x200, colour target 0x100, UAV 0x80, sampled 0x60), kept.
krhi::TextureDesc NormalisedTransientTexture(const krhi::TextureDesc& desc);
krhi::BufferDesc NormalisedTransientBuffer(const krhi::BufferDesc& desc);

}  // namespace kemlin::render::graph
