#include "engine/render/graph/api/render_graph.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/graph_resources.h"
#include "engine/render/graph/api/queue_plan.h"
#include "engine/render/graph/api/transient_pool.h"
#include "engine/render/graph/internal/render_graph_impl.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/frame_graph.h"

namespace kemlin::render::graph {
namespace {

constexpr std::uint32_t kComputeQueueStates = 0x30d3;

struct NameHash {
  std::size_t operator()(std::string_view name) const {
    return static_cast<std::size_t>(Fnv1a64(name));
  }
};

using detail::GraphBuffer;
using detail::GraphTexture;

struct ResourceBinding {
  krhi::FrameGraph::NodeId node = 0;
  bool isBuffer = false;
  std::uint32_t initialState = 0;
};

struct Candidate {
  kecs::entity entity;
  RenderPass pass;
  std::string name;
};

bool IsDepth(krhi::Format format) {
  return format == krhi::Format::D32 || format == krhi::Format::D24S8;
}

std::uint32_t DropPixelBit(std::uint32_t state) {
  return (state & 0x40) != 0 ? state & ~0x20u : state;
}

void NoteComputeProblem(std::string& problem, std::string_view resource, std::uint32_t state) {
  if (!problem.empty() || (state & ~kComputeQueueStates) == 0) return;
  problem = ResourceStateName(state);
  problem += ' ';
  problem += resource;
}

std::string PassName(const kecs::entity& entity) {
  std::string name = entity.name();
  return name.empty() ? std::to_string(entity.id()) : name;
}

}  // namespace

std::string ResourceStateName(std::uint32_t state) {
  if ((state & 0x100) != 0) return "RenderTarget";
  if ((state & 0x200) != 0) return "DepthWrite";
  if ((state & 0x400) != 0) return "DepthRead";
  if ((state & 0x20) != 0) return "pixel-shader read";
  if ((state & 0x10000) != 0) return "Present";
  if (state == 0) return "untracked";
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "state 0x%x", state);
  return text.data();
}


void RenderGraph::Impl::Rebuild(kecs::world& world, std::uint8_t new_tier,
                                std::uint32_t new_async) {
  Snapshot(world, snapshots);
  built = true;
  tier = new_tier;
  async_compute = new_async;
  const PassToggles* current = world.get<PassToggles>();
  had_toggles = current != nullptr;
  toggles = current != nullptr ? *current : PassToggles{};

  report = BuildReport{.build = report.build + 1};
  frame = std::make_unique<krhi::FrameGraph>();

  std::unordered_map<std::string_view, ResourceBinding, NameHash> bindings;
  bindings.max_load_factor(1.0f);
  for (int walk = 0; walk < 2; ++walk) {
    for (auto& imported : imports) {
      if (walk == 0) {
        imported->inLastBuild = false;
        if (!imported->bound) {
          imported->texture.reset();
          imported->buffer_handle.reset();
        }
      }
      if (!imported->bound || imported->buffer != (walk == 1)) continue;
      imported->inLastBuild = true;
      ResourceBinding binding{.isBuffer = imported->buffer};
      if (imported->buffer) {
        imported->buffer_desc = imported->buffer_handle->Desc();
        binding.node = frame->Import<GraphBuffer>(imported->name, {imported->buffer_desc, false, {}, {}},
                                                 GraphBuffer{{}, &imported->buffer_handle});
        if (imported->buffer_desc.keep_initial_state) {
          binding.initialState = static_cast<std::uint32_t>(imported->buffer_desc.initial_state);
        }
      } else {
        imported->texture_desc = imported->texture->Desc();
        binding.node = frame->Import<GraphTexture>(imported->name, {imported->texture_desc, false, {}, {}},
                                                  GraphTexture{{}, &imported->texture});
        if (imported->texture_desc.keep_initial_state) {
          binding.initialState = static_cast<std::uint32_t>(imported->texture_desc.initial_state);
        }
      }
      bindings[imported->name] = binding;
    }
  }

  bool async_enabled = (new_async & 0xFF) != 0;
  if (current != nullptr && !current->async_compute) async_enabled = false;

  std::vector<Candidate> candidates;
  world.each<const RenderPass>([&](kecs::entity e, const RenderPass& pass) {
    if (!e.has<PassExecute>()) return;
    std::string name = PassName(e);
    if (current != nullptr && SwitchedOff(*current, name)) {
      report.skipped.emplace_back(std::move(name), "switched off (PassToggles)");
      return;
    }
    candidates.push_back({e, pass, std::move(name)});
  });
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.pass.stage != b.pass.stage) return a.pass.stage < b.pass.stage;
    if (a.pass.order != b.pass.order) return a.pass.order < b.pass.order;
    return a.name < b.name;
  });

  const auto lists = [](const kecs::entity& e) {
    struct Lists {
      std::span<const ResourceAccess> reads, writes;
      std::span<const TextureCreate> textures;
      std::span<const BufferCreate> buffers;
    } l;
    if (const Reads* r = e.get<Reads>()) l.reads = ResourceLists::Entries(r->list);
    if (const Writes* w = e.get<Writes>()) l.writes = ResourceLists::Entries(w->list);
    if (const Creates* c = e.get<Creates>()) {
      l.textures = TextureLists::Entries(c->textures);
      l.buffers = BufferLists::Entries(c->buffers);
    }
    return l;
  };

  std::unordered_set<std::string_view, NameHash> async_touched;
  std::unordered_set<std::string_view, NameHash> async_written;
  if (async_enabled) {
    for (const Candidate& c : candidates) {
      if (!c.entity.has<AsyncCompute>()) continue;
      const auto l = lists(c.entity);
      for (const auto& e : l.reads) async_touched.insert(e.name);
      for (const auto& e : l.writes) async_touched.insert(e.name), async_written.insert(e.name);
      for (const auto& e : l.textures) async_touched.insert(e.name), async_written.insert(e.name);
      for (const auto& e : l.buffers) async_touched.insert(e.name), async_written.insert(e.name);
    }
  }

  precompile_passes.clear();
  auto disabled = world.query_builder_of<const RenderPass, const PassPrecompile>()
                      .with(kecs::Disabled)
                      .template build_typed<const RenderPass, const PassPrecompile>();
  disabled.each([&](kecs::entity e, const RenderPass&, const PassPrecompile&) {
    if (const MinTier* min = e.get<MinTier>(); min != nullptr && min->tier > new_tier) return;
    if (e.has<PassExecute>()) precompile_passes.push_back(e.id());
  });

  std::vector<std::uint32_t> frame_passes;
  planned.clear();
  // The planned pass that last created or wrote each name: what later accesses depend on.
  std::unordered_map<std::string_view, std::uint32_t, NameHash> producers;
  for (const Candidate& c : candidates) {
    if (const MinTier* min = c.entity.get<MinTier>(); min != nullptr && min->tier > new_tier) {
      report.skipped.emplace_back(c.name, "tier");
      continue;
    }
    if (c.entity.has<PassPrecompile>()) precompile_passes.push_back(c.entity.id());
    const auto l = lists(c.entity);
    std::vector<TextureCreate> textures(l.textures.begin(), l.textures.end());
    std::vector<BufferCreate> buffers(l.buffers.begin(), l.buffers.end());

    std::optional<std::string_view> missing;
    for (auto list : {l.reads, l.writes}) {
      for (const ResourceAccess& e : list) {
        if (!missing && e.optional == 0 && !bindings.contains(e.name)) missing = e.name;
      }
    }
    if (missing) {
      report.skipped.emplace_back(c.name, "missing " + std::string(*missing));
      continue;
    }

    bool async = async_enabled && c.entity.has<AsyncCompute>();
    if (async_enabled) {
      for (TextureCreate& t : textures) {
        if (!async_touched.contains(t.name)) continue;
        t.desc.initial_state = t.desc.is_uav && async_written.contains(t.name)
                                   ? krhi::ResourceStates{0x80}
                                   : krhi::ResourceStates{0x40};
      }
      for (BufferCreate& b : buffers) {
        if (!async_touched.contains(b.name)) continue;
        b.desc.initial_state = b.desc.can_have_uavs && async_written.contains(b.name)
                                   ? krhi::ResourceStates{0x80}
                                   : krhi::ResourceStates{0x40};
      }
    }
    if (async) {
      std::string problem;
      for (auto list : {l.reads, l.writes}) {
        for (const ResourceAccess& e : list) {
          const auto found = bindings.find(e.name);
          if (found == bindings.end()) continue;
          NoteComputeProblem(problem, e.name, DropPixelBit(e.state));
          NoteComputeProblem(problem, e.name, found->second.initialState);
        }
      }
      for (const TextureCreate& t : textures) {
        NoteComputeProblem(problem, t.name, DropPixelBit(t.state));
        auto initial = static_cast<std::uint32_t>(t.desc.initial_state);
        if (initial == 0) {
          initial = t.desc.is_render_target ? (IsDepth(t.desc.format) ? 0x200u : 0x100u)
                    : t.desc.is_uav         ? 0x80u
                                            : 0x60u;
        }
        NoteComputeProblem(problem, t.name, initial);
      }
      for (const BufferCreate& b : buffers) {
        NoteComputeProblem(problem, b.name, DropPixelBit(b.state));
        auto initial = static_cast<std::uint32_t>(b.desc.initial_state);
        if (initial == 0x1) initial = b.desc.can_have_uavs ? 0x80u : 0x60u;
        NoteComputeProblem(problem, b.name, initial);
      }
      if (!problem.empty()) {
        report.onGraphics.emplace_back(c.name, std::move(problem));
        async = false;
      }
    }

    auto bound = std::make_shared<std::vector<detail::BoundResource>>();
    auto plan = std::make_shared<detail::PassPlan>();
    const krhi::FrameGraph::PassId pass =
        frame->AddPass(c.name, CaptureCallable(world, c.entity.id(), c.name, bound, plan));
    if (c.entity.has<SideEffect>()) frame->SetSideEffect(pass);
    // A declared state of 0 asks for none.
    const auto state_of = [](std::uint32_t state) {
      return state == 0 ? krhi::FrameGraph::kNoState : state;
    };
    for (const ResourceAccess& e : l.reads) {
      if (const auto found = bindings.find(e.name); found != bindings.end()) {
        frame->Read(pass, found->second.node, state_of(e.state));
        bound->push_back({std::string(e.name), found->second.node, found->second.isBuffer});
      }
    }
    // Writes go to what the name meant before this pass; a creation then rebinds the name to
    // the new resource, which the pass writes in place with the creation's state.
    for (const ResourceAccess& e : l.writes) {
      if (const auto found = bindings.find(e.name); found != bindings.end()) {
        found->second.node = frame->Write(pass, found->second.node, state_of(e.state));
        bound->push_back({std::string(e.name), found->second.node, found->second.isBuffer});
      }
    }
    for (const TextureCreate& t : textures) {
      GraphTexture::Desc desc{NormalisedTransientTexture(t.desc), async_touched.contains(t.name),
                              t.persistent == 1 ? std::string(t.name) : std::string(), c.name};
      const auto initial = static_cast<std::uint32_t>(desc.desc.initial_state);
      const auto node = frame->Create<GraphTexture>(pass, std::string(t.name), std::move(desc));
      bindings[t.name] = {frame->Write(pass, node, state_of(t.state)), false, initial};
      bound->push_back({std::string(t.name), bindings[t.name].node, false});
    }
    for (const BufferCreate& b : buffers) {
      GraphBuffer::Desc desc{NormalisedTransientBuffer(b.desc), async_touched.contains(b.name),
                             b.persistent == 1 ? std::string(b.name) : std::string(), c.name};
      const auto initial = static_cast<std::uint32_t>(desc.desc.initial_state);
      const auto node = frame->Create<GraphBuffer>(pass, std::string(b.name), std::move(desc));
      bindings[b.name] = {frame->Write(pass, node, state_of(b.state)), true, initial};
      bound->push_back({std::string(b.name), bindings[b.name].node, true});
    }
    const auto index = static_cast<std::uint32_t>(planned.size());
    detail::PlannedPass entry;
    entry.plan = std::move(plan);
    entry.name = c.name;
    entry.async = async ? 1 : 0;
    entry.plan->parallelRecord = c.entity.has<ParallelRecord>() ? 1 : 0;
    for (auto list : {l.reads, l.writes}) {
      for (const ResourceAccess& e : list) {
        if (const auto found = producers.find(e.name); found != producers.end())
          entry.deps.push_back(found->second);
      }
    }
    for (const TextureCreate& t : textures) producers[t.name] = index;
    for (const BufferCreate& b : buffers) producers[b.name] = index;
    for (const ResourceAccess& e : l.writes) {
      if (bindings.contains(e.name)) producers[e.name] = index;
    }
    planned.push_back(std::move(entry));
    report.passes.push_back(c.name);
    frame_passes.push_back(pass);
  }

  frame->Compile();
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < frame_passes.size(); ++i) {
    if (frame->Pass(frame_passes[i]).culled) {
      planned[i].culled = 1;
      planned[i].async = 0;
      report.culled.push_back(report.passes[i]);
    } else {
      kept.push_back(report.passes[i]);
    }
  }
  trailing_ops = detail::PlanQueues(planned, report);
  uses_async_compute = 0;
  for (const detail::PlannedPass& pass : planned) {
    report.async.push_back(pass.culled != 0 ? 0 : pass.async);
    if (pass.culled == 0 && pass.async != 0) uses_async_compute = 1;
  }
  const std::int32_t segments =
      detail::AssignSegments(planned, static_cast<bool>(parallel_for), passes_per_segment, report);
  segment_kinds.assign(static_cast<std::size_t>(segments), 0);
  for (const detail::PlannedPass& pass : planned) {
    if (pass.culled == 0) segment_kinds[static_cast<std::size_t>(pass.plan->segment)] = pass.async;
  }
  if (kept != kept_pass_names) {
    kept_pass_names = std::move(kept);
    order_changed = true;
  }
}

RenderGraph::RenderGraph() : impl_(std::make_unique<Impl>()) {}
RenderGraph::~RenderGraph() = default;

void RenderGraph::ImportTexture(std::string_view name, krhi::TextureHandle texture) {
  detail::ImportedResource& imported = impl_->Import(name, false);
  imported.bound = texture != nullptr;
  if (texture != nullptr) imported.texture = std::move(texture);
}

void RenderGraph::ImportBuffer(std::string_view name, krhi::BufferHandle buffer) {
  detail::ImportedResource& imported = impl_->Import(name, true);
  imported.bound = buffer != nullptr;
  if (buffer != nullptr) imported.buffer_handle = std::move(buffer);
}

void RenderGraph::SetParallelFor(ParallelFor parallel_for, std::uint32_t passes_per_segment) {
  impl_->parallel_for = std::move(parallel_for);
  impl_->passes_per_segment = passes_per_segment == 0 ? 1 : passes_per_segment;
  impl_->built = false;
}

const BuildReport& RenderGraph::Build(kecs::world& world, std::uint8_t tier,
                                      std::uint32_t async_compute) {
  impl_->world = &world;
  if (!impl_->CanReuse(world, tier, async_compute)) impl_->Rebuild(world, tier, async_compute);
  return impl_->report;
}

void RenderGraph::SetTransientPool(TransientPool* pool) {
  impl_->pool = pool != nullptr ? pool : &impl_->own_pool;
}

bool RenderGraph::OrderChanged() const {
  return impl_->order_changed;
}
void RenderGraph::ClearOrderChanged() {
  impl_->order_changed = false;
}
void RenderGraph::MarkOrderChanged() {
  impl_->order_changed = true;
}
const krhi::FrameGraph& RenderGraph::Frame() const {
  return *impl_->frame;
}
const std::vector<std::uint64_t>& RenderGraph::PrecompilePasses() const {
  return impl_->precompile_passes;
}

}  // namespace kemlin::render::graph
