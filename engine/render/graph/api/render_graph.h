#pragma once
// The render graph: each frame, Build turns the pass entities of the render world into a
// frame graph and a report, or hands back the last report when nothing it depends on
// changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/krhi/api/krhi.h"

namespace kecs {
class world;
}
namespace krhi {
class FrameGraph;
}

namespace kemlin::render::graph {

class TransientPool;
struct PassHooks;

struct BuildReport {
  std::uint64_t build = 0;
  std::vector<std::string> passes;  // added to the frame graph, in pass order
  std::vector<std::string> culled;  // culled by the compile: nothing reads their results
  std::vector<std::pair<std::string, std::string>> skipped;     // {pass, reason}
  std::vector<std::uint8_t> async;                              // one per entry of `passes`
  std::vector<std::pair<std::string, std::string>> onGraphics;  // {pass, reason}
  std::vector<std::pair<std::string, std::uint8_t>> queueWaits;
  std::vector<std::int32_t> passSegments;
  std::int32_t segmentCount = 0;
};

// "RenderTarget", "DepthWrite", "DepthRead", "pixel-shader read", "Present", "state 0x..",
// or "untracked" for 0.
std::string ResourceStateName(std::uint32_t state);

class RenderGraph {
 public:
  using ParallelFor =
      std::function<void(std::uint64_t count, const std::function<void(std::uint64_t)>& body)>;

  RenderGraph();
  ~RenderGraph();
  RenderGraph(const RenderGraph&) = delete;
  RenderGraph& operator=(const RenderGraph&) = delete;

  // Binds an external resource under `name` for the next builds; a null handle unbinds it.
  void ImportTexture(std::string_view name, krhi::TextureHandle texture);
  void ImportBuffer(std::string_view name, krhi::BufferHandle buffer);

  void SetParallelFor(ParallelFor parallel_for, std::uint32_t passes_per_segment);

  const BuildReport& Build(kecs::world& world, std::uint8_t tier, std::uint32_t async_compute);

  // Transients come from `pool` (not owned; it must outlive the graph's executions). Without
  // one the graph uses a pool of its own that creates nothing.
  void SetTransientPool(TransientPool* pool);

  // Records the last build's passes. Without a command list every pass callback runs with a
  // null list (the trace path). Imports last one execution.
  void Execute(krhi::ICommandList* command_list, const PassHooks* hooks);

  // Set when the kept passes or their order changed since it was last cleared.
  bool OrderChanged() const;
  void ClearOrderChanged();
  // Makes the next Execute treat the plan as new (records serially, as after a re-plan),
  // for a change the build cannot see, such as another display.
  void MarkOrderChanged();
  const krhi::FrameGraph& Frame() const;
  // Entity ids of the passes whose precompile step runs: disabled passes with one first,
  // then kept candidates in pass order (a pass left out for a missing input included).
  const std::vector<std::uint64_t>& PrecompilePasses() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kemlin::render::graph
