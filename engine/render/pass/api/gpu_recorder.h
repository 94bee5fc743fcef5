#pragma once
// Records a pass onto a command list: each operation of `callback` becomes krhi and renderer
// calls, with the state bookkeeping the graph cannot do from declarations alone (resources
// returned to their declared state, unordered-access barriers between operations, read
// transitions of writable resources), readbacks two frames late, and the recorder checks
// (undeclared FrameLighting reads, KEMLIN_GRAPH_SKIP_OP).

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/render/pass/api/declaration.h"
#include "engine/render/pass/api/pass_state.h"

namespace krhi {
class ITexture;
class IBuffer;
}  // namespace krhi
namespace kemlin::render {
class KernelRenderer;
}
namespace kemlin::render::graph {
struct PassContext;
}

namespace kemlin::render::pass {

struct StateRestore {
  void* resource = nullptr;  // krhi::ITexture* or krhi::IBuffer*
  std::uint8_t isBuffer = 0;
  std::uint32_t state = 0;  // the declared state
};
struct UavResource {
  void* resource = nullptr;
  std::uint8_t isBuffer = 0;
};
struct BindingUse {
  void* resource = nullptr;
  std::uint8_t kind = 0;  // 0 texture, 1 buffer
  std::string_view name;
  std::int32_t mip = -1;  // -1: all mips
};

// Per-pass storage a pass keeps for its whole life, so recording reuses capacity from frame
// to frame; the pipelines already checked for undeclared FrameLighting reads stay.
struct RecordScratch {
  std::vector<UavResource> uavResources;
  std::vector<StateRestore> restores;
  std::vector<BindingUse> readBindings;
  std::vector<BindingUse> writeBindings;
  std::array<std::uint32_t, 8> checkedPipelines{};

  // Room for a declaration of `entries` names in all.
  void Reserve(std::size_t entries);
};

// Runs `callback` with a recorder over `context.commandList` (which must be set) and
// `context.resources`, then returns every resource an operation moved to its declared state.
// `renderer`, `constants`, `seen` and `scratch` must outlive the call; `scratch` belongs to
// this one pass (never recorded on two threads at once), the two states lock themselves.
void RecordGpu(const Declaration& declaration, std::string_view pass_name,
               ConstantPool::State& constants, SeenResources::State& seen, RecordScratch& scratch,
               const graph::PassContext& context, KernelRenderer& renderer,
               const RecordCallback& callback);

// Whether the operation counted `counter` (which it advances) of `pass_name` is the one
// KEMLIN_GRAPH_SKIP_OP names ("<pass>:<n>"); reports "graph: KEMLIN_GRAPH_SKIP_OP=..:
// skipped a <word>" when it is.
bool SkipOp(std::string_view pass_name, std::int32_t& counter, std::string_view word);
// Reports, once per pass and pipeline (eight pipelines remembered), a FrameLighting member
// the pipeline reads whose graph resource the pass does not declare.
void CheckFrameLightingReads(const Declaration& declaration, std::string_view pass_name,
                             std::uint64_t mask, const std::string_view* names,
                             std::uint32_t count, std::uint32_t pipeline,
                             std::array<std::uint32_t, 8>& checked);
// The graph resource behind a FrameLighting member; empty when it has none or is unknown.
std::string_view FrameLightingResource(std::string_view field);

// A row of a texture read back, converted to RGBA8; false for a format readbacks do not
// convert (the row is left alone).
bool ConvertReadbackRow(std::uint8_t krhi_format, const std::byte* source, std::uint32_t width,
                        std::byte* rgba8);

}  // namespace kemlin::render::pass
