#pragma once

// The renderer's pipeline table: one record per pipeline id (entry 0 a permanent
// placeholder, so id 0 means none), compute pipelines compiled in the background and
// installed by `ResolvePipelines`, and the mask of "FrameLighting" members each
// pipeline's shaders read.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/render/api/records.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render {

class BoundPipeline;

enum class PipelineKind : std::uint8_t {
  Compute = 0,
  Meshlet = 1,
  Graphics = 2,
  Draw = 3,
  Bound = 4
};

// A background compile, shared by the record and the compile task; whoever drops it last
// releases its contents and runs a completion callback still held, once.
struct PendingCompute {
  krhi::IDevice* device = nullptr;
  krhi::ShaderHandle shader;
  std::array<krhi::BindingLayoutHandle, 8> layouts{};
  std::uint32_t layout_count = 0;
  krhi::ComputePipelineHandle result;
  std::function<void()> on_complete;

  PendingCompute() = default;
  PendingCompute(const PendingCompute&) = delete;
  PendingCompute& operator=(const PendingCompute&) = delete;
  ~PendingCompute() {
    if (on_complete) on_complete();
  }
};

struct PipelineRecord {
  PipelineKind kind = PipelineKind::Compute;
  krhi::ComputePipelineHandle compute;
  krhi::MeshletPipelineHandle meshlet;
  krhi::GraphicsPipelineHandle graphics;
  krhi::ShaderHandle amplification, mesh, vertex, pixel;  // kept by draw records for rebuilds
  std::uint8_t framebuffer = 0;  // 1 visibility with scene depth, 0 scene colour with scene depth
  bool depth_attachment = false;
  bool override_only = false;  // shadow casters: drawn only inside a scene-view override
  std::array<std::uint8_t, 6> draw_state{};
  std::shared_ptr<PendingCompute> pending;
  std::uint64_t lighting_reads = 0;
  std::shared_ptr<BoundPipeline> bound;
};

// The queue background compiles run on: `Post` queues a task, `WaitAll` returns once no
// task is queued or running.
class CompileQueue {
 public:
  virtual ~CompileQueue() = default;
  virtual void Post(std::function<void()> task) = 0;
  virtual void WaitAll() = 0;
};

enum class GraphicsBackend : std::uint8_t { Vulkan, D3d12 };

// The library shader of one stage from a blob pair: DXIL on Direct3D 12, SPIR-V otherwise;
// null for empty code. Entry point "main", no debug name.
krhi::ShaderHandle CreateShader(krhi::IDevice& device, GraphicsBackend backend,
                                krhi::ShaderType stage, const ShaderBlobPair& blobs);

class PipelineTable {
 public:
  static constexpr std::size_t kMaxLightingMembers = 64;

  // `layouts` are the global binding layouts every pipeline shares, in their fixed order;
  // `queue` may be null (compiles then run at once).
  PipelineTable(krhi::IDevice* device, std::vector<krhi::BindingLayoutHandle> layouts,
                CompileQueue* queue);

  // Appends a record and returns its id.
  std::uint32_t Add(PipelineRecord record);
  std::uint32_t Size() const { return static_cast<std::uint32_t>(records_.size()); }
  // Null for id 0 and ids beyond the table.
  PipelineRecord* Find(std::uint32_t id);
  const PipelineRecord* Find(std::uint32_t id) const;

  // A compute record for the shader: compiled on the queue when there is one (the id is
  // handed out at once), else now. 0 without a shader or when the immediate creation fails.
  std::uint32_t AddComputePipeline(const krhi::ShaderHandle& shader);

  // Notes the "FrameLighting" members the three shaders read in the record's mask (the
  // SPIR-V code of each pair; empty pairs read nothing). Returns `id`.
  std::uint32_t NoteLightingReads(std::uint32_t id, const ShaderBlobPair& a,
                                  const ShaderBlobPair& b, const ShaderBlobPair& c);

  // Installs finished background compiles: waits for the queue, moves each result into its
  // record and drops the record's share. Returns the ids whose compile produced nothing,
  // each logged once as an error. Nothing to do (and no wait) when no compile was posted.
  std::vector<std::uint32_t> ResolvePipelines();

  bool HasPendingCompiles() const { return pending_compiles_; }
  const std::vector<std::string>& LightingMembers() const { return lighting_members_; }
  const std::vector<krhi::BindingLayoutHandle>& Layouts() const { return layouts_; }

 private:
  krhi::IDevice* device_;
  std::vector<krhi::BindingLayoutHandle> layouts_;
  CompileQueue* queue_;
  std::vector<PipelineRecord> records_;
  std::vector<std::string> lighting_members_;
  bool pending_compiles_ = false;
};

}  // namespace kemlin::render
