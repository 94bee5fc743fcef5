#pragma once
// The graph object's state, shared by the build and the execution translation units.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/graph_resources.h"
#include "engine/render/graph/api/pass_toggles.h"
#include "engine/render/graph/api/queue_plan.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"
#include "engine/render/graph/internal/execute.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/frame_graph.h"

namespace kemlin::render::graph {
namespace detail {

// A declared name as the pass's callable resolves it at execution.
struct BoundResource {
  std::string name;
  krhi::FrameGraph::NodeId node = 0;
  bool isBuffer = false;
};

struct ImportedResource {
  std::string name;
  bool buffer = false;
  krhi::TextureHandle texture;
  krhi::BufferHandle buffer_handle;
  bool bound = false;
  bool inLastBuild = false;
  krhi::TextureDesc texture_desc;
  krhi::BufferDesc buffer_desc;
};

// What the reuse check compares of one pass entity.
struct PassSnapshot {
  std::uint64_t entity = 0;
  std::string name;
  RenderPass pass;
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
  Creates creates;
  std::int16_t min_tier = -1;
  std::uint8_t tags = 0;
  std::uint64_t execute = 0;

  bool operator==(const PassSnapshot& o) const {
    return entity == o.entity && name == o.name && pass.stage == o.pass.stage &&
           pass.order == o.pass.order && reads == o.reads && writes == o.writes &&
           creates.textures == o.creates.textures && creates.buffers == o.creates.buffers &&
           min_tier == o.min_tier && tags == o.tags && execute == o.execute;
  }
};

}  // namespace detail

struct RenderGraph::Impl {
  std::unique_ptr<krhi::FrameGraph> frame = std::make_unique<krhi::FrameGraph>();
  std::vector<std::unique_ptr<detail::ImportedResource>> imports;
  BuildReport report;
  bool built = false;
  std::uint8_t tier = 0;
  std::uint32_t async_compute = 0;
  bool had_toggles = false;
  PassToggles toggles;
  std::vector<detail::PassSnapshot> snapshots;
  std::vector<detail::PassSnapshot> scratch;
  ParallelFor parallel_for;
  std::uint32_t passes_per_segment = 8;
  std::vector<std::string> kept_pass_names;
  bool order_changed = true;
  std::vector<detail::PlannedPass> planned;
  std::vector<std::uint64_t> precompile_passes;
  std::vector<std::uint8_t> trailing_ops;
  std::uint8_t uses_async_compute = 0;
  std::vector<std::uint8_t> segment_kinds;

  TransientPool own_pool{nullptr, TransientPoolOptions{}};
  TransientPool* pool = &own_pool;
  detail::ExecContext context;
  detail::TransientAllocator allocator;
  detail::PersistentTable persistent;

  // Execution state (execute.cpp, execute_parallel.cpp).
  kecs::world* world = nullptr;  // of the last Build: the precompile step's entities
  std::unordered_set<std::uint64_t> precompiled;
  krhi::IDevice* precompileDevice = nullptr;
  krhi::CommandListHandle computeList;  // the serial path's async compute list
  krhi::IDevice* computeListDevice = nullptr;
  std::vector<krhi::CommandListHandle> graphicsLists;  // segment lists of the parallel path
  std::vector<krhi::CommandListHandle> computeLists;
  krhi::IDevice* listsDevice = nullptr;
  detail::RecordGate gate;
  std::vector<krhi::ICommandList*> segmentLists;
  std::vector<std::size_t> segmentStarts;
  std::vector<krhi::ITexture*> trackedTextures;  // sorted by address
  std::vector<krhi::ITexture*> segmentTextures;
  std::vector<krhi::CommandListHandle> pendingGraphics;
  std::vector<krhi::CommandListHandle> pendingCompute;

  void Precompile(krhi::ICommandList* list);
  void ExecuteSerial(const PassHooks* hooks);
  void ExecuteParallel(detail::ExecContext& ctx, const PassHooks* hooks);

  // Disabled passes are in the snapshot too (tagged): what they declare decides the
  // precompile list.
  void Snapshot(kecs::world& world, std::vector<detail::PassSnapshot>& out) const {
    out.clear();
    const auto add = [&out](kecs::entity e, const RenderPass& pass, std::uint8_t disabled) {
      detail::PassSnapshot s;
      s.entity = e.id();
      s.name = e.name();
      s.pass = pass;
      if (const Reads* r = e.get<Reads>()) s.reads = r->list;
      if (const Writes* w = e.get<Writes>()) s.writes = w->list;
      if (const Creates* c = e.get<Creates>()) s.creates = *c;
      if (const MinTier* t = e.get<MinTier>()) s.min_tier = t->tier;
      s.tags = static_cast<std::uint8_t>(
          (e.has<SideEffect>() ? 1 : 0) | (e.has<AsyncCompute>() ? 2 : 0) |
          (e.has<ParallelRecord>() ? 4 : 0) | (e.has<PassExecute>() ? 8 : 0) |
          (e.has<PassPrecompile>() ? 16 : 0) | disabled);
      if (const PassExecute* x = e.get<PassExecute>()) s.execute = x->handle.value;
      out.push_back(std::move(s));
    };
    world.each<const RenderPass>([&](kecs::entity e, const RenderPass& pass) { add(e, pass, 0); });
    auto disabled = world.query_builder_of<const RenderPass>()
                        .with(kecs::Disabled)
                        .template build_typed<const RenderPass>();
    disabled.each([&](kecs::entity e, const RenderPass& pass) { add(e, pass, 32); });
    std::sort(out.begin(), out.end(),
              [](const detail::PassSnapshot& a, const detail::PassSnapshot& b) {
                return a.entity < b.entity;
              });
  }

  bool ImportsUnchanged() const {
    for (const auto& imported : imports) {
      if (imported->bound != imported->inLastBuild) return false;
      if (!imported->bound) continue;
      if (imported->buffer ? !SameBufferDesc(imported->buffer_handle->Desc(), imported->buffer_desc)
                           : !SameTextureDesc(imported->texture->Desc(), imported->texture_desc)) {
        return false;
      }
    }
    return true;
  }

  bool CanReuse(kecs::world& world, std::uint8_t new_tier, std::uint32_t new_async) {
    if (!built || tier != new_tier || (async_compute & 0xFF) != (new_async & 0xFF)) return false;
    const PassToggles* current = world.get<PassToggles>();
    if ((current != nullptr) != had_toggles) return false;
    if (current != nullptr && std::memcmp(current, &toggles, sizeof(PassToggles)) != 0)
      return false;
    if (!ImportsUnchanged()) return false;
    Snapshot(world, scratch);
    return scratch == snapshots;
  }

  detail::ImportedResource& Import(std::string_view name, bool buffer) {
    for (auto& imported : imports) {
      if (imported->name == name && imported->buffer == buffer) return *imported;
    }
    imports.push_back(std::make_unique<detail::ImportedResource>());
    imports.back()->name.assign(name);
    imports.back()->buffer = buffer;
    return *imports.back();
  }

  void Rebuild(kecs::world& world, std::uint8_t new_tier, std::uint32_t new_async);

  // The pass's frame-graph callable: records nothing, it captures what the pass will record
  // with (its resolved resources and what creation and state preparation gathered).
  krhi::FrameGraph::PassFunction CaptureCallable(
      kecs::world& world, std::uint64_t entity, std::string name,
      std::shared_ptr<std::vector<detail::BoundResource>> bound,
      std::shared_ptr<detail::PassPlan> plan) {
    return [this, w = &world, entity, name = std::move(name), bound = std::move(bound),
            plan = std::move(plan)](void* c) {
      auto& ctx = *static_cast<detail::ExecContext*>(c);
      if (ctx.passCount == ctx.passes.size()) ctx.passes.emplace_back();
      detail::PendingPass& p = ctx.passes[ctx.passCount++];
      p.resources.textures.clear();
      p.resources.buffers.clear();
      p.endEvents.clear();
      p.order = -1;
      p.plan = plan.get();
      p.world = w;
      p.entity = entity;
      p.name = &name;
      p.execute = 0;
      for (const detail::BoundResource& b : *bound) {
        if (b.isBuffer) {
          detail::GraphBuffer& r = frame->Get<detail::GraphBuffer>(b.node);
          krhi::IBuffer* object = r.imported != nullptr ? r.imported->get() : r.handle.get();
          p.resources.buffers.push_back({b.name, object});
        } else {
          detail::GraphTexture& r = frame->Get<detail::GraphTexture>(b.node);
          krhi::ITexture* object = r.imported != nullptr ? r.imported->get() : r.handle.get();
          p.resources.textures.push_back({b.name, object});
        }
      }
      // Swapped rather than copied: both vectors keep their storage for later passes.
      p.beginEvents.swap(ctx.resourceEvents);
      p.stateRequests.swap(ctx.stateRequests);
      ctx.resourceEvents.clear();
      ctx.stateRequests.clear();
      const kecs::entity e = w->entity(entity);
      if (const PassExecute* x = e.get<PassExecute>()) p.execute = x->handle.value;
    };
  }
};

}  // namespace kemlin::render::graph
