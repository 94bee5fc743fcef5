#pragma once

// Bound compute pipelines: the renderer builds and caches their binding sets itself. The
// library binds one descriptor table per dispatch, so a bound pipeline's set holds its
// textures, then (or first, when the constants' register space is the lower one) the
// constant buffer and samplers: inputs, outputs, constant buffer, samplers in that order of
// table slots. Sets are cached in two generations of at most 64; constant buffers come from
// a per-layout pool that is handed out again from the start every frame.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/render/api/bound_pipeline.h"
#include "engine/render/api/records.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

// The constants and samplers of every bound pipeline with the same layout, and their pool
// of constant buffers ("bound constants <n>").
struct BoundConstants {
  std::uint32_t constants_space = 0;
  std::uint32_t constants_slot = 0;
  std::uint32_t constants_size = 0;
  std::uint32_t first_sampler_slot = 0;
  std::array<std::uint32_t, 4> vulkan_offsets{};
  std::vector<std::uint8_t> sampler_kinds;
  std::vector<krhi::SamplerHandle> samplers;

  std::mutex mutex;
  std::vector<krhi::BufferHandle> buffers;
  std::uint32_t next = 0;
};

// The renderer's list of constants records, kept for its lifetime.
class BoundConstantsList {
 public:
  // The record whose whole key matches, else a new one with its samplers; null when a
  // sampler cannot be created.
  BoundConstants* FindOrCreate(krhi::IDevice& device, const BoundPipelineDesc& desc);
  // Start of a frame: every pool is handed out again from its first buffer.
  void BeginFrame();
  std::size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::list<BoundConstants> records_;
};

class BoundPipeline {
 public:
  static constexpr std::size_t kSetsPerGeneration = 64;

  // Null when the code is empty, the entry point missing, the two register spaces equal,
  // or a library object cannot be created. Backend 1 (Direct3D 12) takes the DXIL code,
  // the others the SPIR-V code.
  static std::shared_ptr<BoundPipeline> Create(krhi::IDevice& device, std::uint8_t backend,
                                               const ShaderBlobPair& code,
                                               const BoundPipelineDesc& desc,
                                               BoundConstantsList& constants);

  // Records the dispatch on `list`; false (with nothing recorded) for wrong texture counts,
  // oversized constants, a missing texture or a failed creation. The textures are the
  // frame's (the graph keeps them alive while the frame records); the sets borrow them.
  bool Dispatch(krhi::IDevice& device, krhi::ICommandList& list,
                std::span<krhi::ITexture* const> inputs, std::span<krhi::ITexture* const> outputs,
                std::span<const std::byte> constants, std::uint32_t x, std::uint32_t y,
                std::uint32_t z);

  const krhi::ComputePipelineHandle& Pipeline() const { return pipeline_; }
  BoundConstants* Constants() const { return constants_; }
  bool TexturesFirst() const { return textures_first_; }
  std::size_t CachedSets() const;          // current generation
  std::size_t PreviousCachedSets() const;  // the generation before

 private:
  // Each bound object by address and creation number: a texture made later at a freed
  // texture's address never finds the old set.
  struct SetKey {
    std::vector<std::pair<const krhi::IResource*, std::uint64_t>> resources;
    bool operator==(const SetKey&) const = default;
  };
  struct SetKeyHash {
    std::size_t operator()(const SetKey& key) const;
  };
  using SetCache = std::unordered_map<SetKey, krhi::DescriptorTableHandle, SetKeyHash>;

  std::uint32_t first_texture_slot_ = 0;
  std::uint32_t input_count_ = 0;
  std::uint32_t output_count_ = 0;
  std::uint32_t constants_size_ = 0;
  bool textures_first_ = true;
  krhi::BindingLayoutHandle layout_;
  krhi::ComputePipelineHandle pipeline_;
  BoundConstants* constants_ = nullptr;

  mutable std::mutex mutex_;
  SetCache current_;
  SetCache previous_;
  std::vector<krhi::DescriptorItem> items_;
  SetKey key_;
};

}  // namespace kemlin::render
