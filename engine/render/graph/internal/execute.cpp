// The execution of a built graph: precompile, capture through the frame graph, then the
// serial recording path (the parallel one is in execute_parallel.cpp).

#include "engine/render/graph/internal/execute.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/internal/render_graph_impl.h"

namespace kemlin::render::graph {
namespace detail {
namespace {

// Read once per process: no limit when unset, 0 for text that is not a number.
std::size_t MaxPasses() {
  static const std::size_t limit = [] {
    const char* text = std::getenv("KEMLIN_GRAPH_MAX_PASSES");
    if (text == nullptr) return static_cast<std::size_t>(-1);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || text[0] == '-') return static_cast<std::size_t>(0);
    return static_cast<std::size_t>(value);
  }();
  return limit;
}

const char* SkipPass() {
  static const char* const name = std::getenv("KEMLIN_GRAPH_SKIP_PASS");
  return name;
}

// One write, so lines of passes recorded on several workers never interleave.
void PrintLastPass(std::size_t count, const std::string& name) {
  char line[1024];
  const int length = std::snprintf(line, sizeof line,
                                   "graph: KEMLIN_GRAPH_MAX_PASSES=%zu: last recorded pass %s\n",
                                   count, name.c_str());
  if (length <= 0) return;
  std::size_t size = static_cast<std::size_t>(length);
  if (size >= sizeof line) {
    size = sizeof line - 1;
    line[size - 1] = '\n';
  }
  std::fwrite(line, 1, size, stderr);
}

void RecordBody(krhi::ICommandList* list, const PendingPass& pass, std::size_t index,
                const PassHooks* hooks) {
  const std::size_t limit = MaxPasses();
  if (index >= limit) return;
  const char* skip = SkipPass();
  if (skip != nullptr && *pass.name == skip) return;
  if (index + 1 == limit) PrintLastPass(index + 1, *pass.name);
  if (hooks != nullptr && hooks->beforePass) hooks->beforePass(*pass.name, pass.entity, list);
  if (pass.execute != 0) {
    const PassCallback* callback = GetPassCallback(SlotHandle{pass.execute});
    if (callback != nullptr && *callback) (*callback)(PassContext{list, &pass.resources});
  }
  if (hooks != nullptr && hooks->afterPass) hooks->afterPass(*pass.name, pass.entity, list);
}

bool IntegerFormat(krhi::Format format) {
  return format == krhi::Format::R8_UINT || format == krhi::Format::R16_UINT ||
         format == krhi::Format::R32_UINT || format == krhi::Format::R32_SINT;
}

bool HasStencil(krhi::Format format) {
  return format == krhi::Format::D24S8;
}

void PoisonBuffer(krhi::ICommandList& list, const krhi::BufferHandle& buffer) {
  const krhi::BufferDesc& desc = buffer->Desc();
  if (desc.can_have_uavs) {
    list.ClearBufferUInt(buffer, 0x7F7F7F7Fu);
    return;
  }
  const std::vector<std::byte> garbage(desc.byte_size, std::byte{0x5A});
  list.WriteBuffer(buffer, garbage, 0);
}

void PoisonTexture(krhi::ICommandList& list, const krhi::TextureHandle& texture) {
  const krhi::TextureDesc& desc = texture->Desc();
  const krhi::FormatInfo info = krhi::GetFormatInfo(desc.format);
  if (info.depth) {
    if (desc.is_render_target) {
      list.ClearDepthStencilTexture(texture, krhi::kAllSubresources, 0.5f,
                                    HasStencil(desc.format) ? 0x55 : 0);
    }
    return;
  }
  if (desc.is_render_target || desc.is_uav) {
    if (IntegerFormat(desc.format)) {
      list.ClearTextureUInt(texture, krhi::kAllSubresources, 0x7F7F7F7Fu);
    } else {
      list.ClearTextureFloat(texture, krhi::kAllSubresources, {1000.0f, 0.0f, 1000.0f, 1.0f});
    }
    return;
  }
  // Block-compressed formats and formats the table does not know are left alone.
  if (info.bytes_per_block == 0 || info.block_size != 1) return;
  const bool volume = desc.dimension == krhi::TextureDimension::Texture3D;
  const std::uint32_t slices = volume ? 1 : desc.array_size;
  std::vector<std::byte> garbage;
  for (std::uint32_t mip = 0; mip < desc.mip_levels; ++mip) {
    const std::uint64_t row_pitch =
        std::max<std::uint64_t>(1, desc.width >> mip) * info.bytes_per_block;
    const std::uint64_t depth_pitch = std::max<std::uint64_t>(1, desc.height >> mip) * row_pitch;
    const std::uint64_t size =
        depth_pitch * (volume ? std::max<std::uint64_t>(1, desc.depth >> mip) : 1);
    garbage.assign(size, std::byte{0x5A});
    for (std::uint32_t slice = 0; slice < slices; ++slice)
      list.WriteTexture(texture, slice, mip, garbage, row_pitch);
  }
}

// The graph hands a command list around by pointer; submission takes handles, so the
// caller's list is wrapped without taking a reference (the caller keeps it alive).
krhi::CommandListHandle Borrowed(krhi::ICommandList* list) {
  return krhi::CommandListHandle(krhi::CommandListHandle(), list);
}

}  // namespace

std::uint32_t RequestedState(const ResourceStateRequest& request, bool async) {
  std::uint32_t state = request.state;
  if (async && (state & 0x40u) != 0) state &= ~0x20u;
  // krhi's backends follow Vulkan's rules: sampling a depth texture needs depth read too.
  if (request.texture && state == 0x60u &&
      krhi::GetFormatInfo(request.texture->Desc().format).depth)
    state = 0x460u;
  return state;
}

void ApplyResourceEvents(krhi::ICommandList& list, std::span<const ResourceEvent> events) {
  for (const ResourceEvent& e : events) {
    if (!e.texture && !e.buffer) continue;
    if (e.kind == kActivate) {
      list.ClearState();
      if (e.texture) {
        list.BeginAliasedTexture(e.texture);
      } else {
        list.BeginAliasedBuffer(e.buffer);
      }
      continue;
    }
    if (e.poison != 0) {
      list.ClearState();
      if (e.texture) {
        PoisonTexture(list, e.texture);
      } else {
        PoisonBuffer(list, e.buffer);
      }
    }
    if (e.texture) {
      list.EndAliasedTexture(e.texture);
    } else {
      list.EndAliasedBuffer(e.buffer);
    }
  }
}

void RecordPass(krhi::ICommandList* list, const PendingPass& pass, std::size_t index,
                const PassHooks* hooks, RecordGate* gate) {
  if (list != nullptr) {
    ApplyResourceEvents(*list, pass.beginEvents);
    // The queue is the list's: an async pass that fell back to the graphics list follows
    // the graphics rules.
    const bool async = list->Parameters().queue_type == krhi::QueueType::Compute;
    for (const ResourceStateRequest& request : pass.stateRequests) {
      const auto state = static_cast<krhi::ResourceStates>(RequestedState(request, async));
      if (request.texture) {
        list->SetTextureState(request.texture, krhi::kAllSubresources, state);
      } else if (request.buffer) {
        list->SetBufferState(request.buffer, state);
      }
    }
    list->CommitBarriers();
  }

  if (gate == nullptr) {
    RecordBody(list, pass, index, hooks);
  } else if (pass.plan != nullptr && pass.plan->parallelRecord != 0) {
    {
      std::unique_lock wait(gate->mutex);
      gate->changed.wait(wait, [&] { return !gate->writer; });
      ++gate->readers;
    }
    // Leaves even when the callback throws, so a waiting pass is not stranded.
    struct Leave {
      RecordGate* gate;
      ~Leave() {
        bool last = false;
        {
          std::lock_guard hold(gate->mutex);
          last = --gate->readers == 0 && gate->writer;
        }
        if (last) gate->changed.notify_all();
      }
    } leave{gate};
    RecordBody(list, pass, index, hooks);
  } else {
    {
      std::unique_lock wait(gate->mutex);
      gate->changed.wait(wait, [&] { return gate->turn == pass.order; });
      gate->writer = true;
      gate->changed.wait(wait, [&] { return gate->readers == 0; });
    }
    // The turn moves on even when the callback throws, so later passes are not stranded.
    struct Advance {
      RecordGate* gate;
      ~Advance() {
        {
          std::lock_guard hold(gate->mutex);
          gate->writer = false;
          ++gate->turn;
        }
        gate->changed.notify_all();
      }
    } advance{gate};
    RecordBody(list, pass, index, hooks);
  }

  if (list != nullptr) ApplyResourceEvents(*list, pass.endEvents);
}

void ExecContext::ApplyQueueOp(std::uint8_t code) {
  if (commandList == nullptr || computeList == nullptr) return;
  krhi::IDevice* device = commandList->GetDevice();
  switch (static_cast<QueueOp>(code)) {
    case QueueOp::kSubmitGraphics: {
      commandList->Close();
      const krhi::CommandListHandle list = Borrowed(commandList);
      graphicsSubmission =
          device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
      commandList->Open();
      break;
    }
    case QueueOp::kSubmitCompute: {
      if (computeOpen == 0) break;
      computeList->Close();
      computeOpen = 0;
      const krhi::CommandListHandle list = Borrowed(computeList);
      computeSubmission =
          device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Compute);
      break;
    }
    case QueueOp::kGraphicsWaitsCompute:
      device->QueueWaitForCommandList(krhi::QueueType::Graphics, krhi::QueueType::Compute,
                                      computeSubmission);
      break;
    case QueueOp::kComputeWaitsGraphics:
      device->QueueWaitForCommandList(krhi::QueueType::Compute, krhi::QueueType::Graphics,
                                      graphicsSubmission);
      break;
  }
}

krhi::CommandListHandle BorrowedList(krhi::ICommandList* list) {
  return Borrowed(list);
}

krhi::CommandListParameters ListParameters(krhi::QueueType queue) {
  krhi::CommandListParameters params;
  params.queue_type = queue;
  params.upload_chunk_size = 64 * 1024;
  params.scratch_chunk_size = 64 * 1024;
  params.scratch_max_memory = 1024ull * 1024 * 1024;
  return params;
}

}  // namespace detail

void RenderGraph::Impl::Precompile(krhi::ICommandList* list) {
  krhi::IDevice* device = list->GetDevice();
  if (device != precompileDevice) {
    precompiled.clear();
    precompileDevice = device;
  }
  if (world == nullptr) return;
  for (const std::uint64_t id : precompile_passes) {
    if (!world->is_alive(id)) continue;
    if (!precompiled.insert(id).second) continue;
    const kecs::entity e = world->entity(id);
    const PassPrecompile* step = e.get<PassPrecompile>();
    if (step == nullptr) continue;
    const PrecompileCallback* callable = GetPrecompileCallback(step->handle);
    if (callable != nullptr && *callable) (*callable)(device);
  }
}

void RenderGraph::Impl::ExecuteSerial(const PassHooks* hooks) {
  detail::ExecContext& ctx = context;
  if (uses_async_compute != 0 && ctx.commandList != nullptr) {
    krhi::IDevice* device = ctx.commandList->GetDevice();
    if (!computeList || computeListDevice != device) {
      computeList = device->CreateCommandList(detail::ListParameters(krhi::QueueType::Compute));
      computeListDevice = device;
    }
    ctx.computeList = computeList.get();
  }
  for (std::size_t i = 0; i < ctx.passCount; ++i) {
    const detail::PendingPass& pass = ctx.passes[i];
    for (const std::uint8_t code : pass.plan->ops) ctx.ApplyQueueOp(code);
    krhi::ICommandList* list = ctx.commandList;
    if (pass.plan->async != 0 && ctx.computeList != nullptr) {
      if (ctx.computeOpen == 0) {
        ctx.computeList->Open();
        ctx.computeOpen = 1;
      }
      list = ctx.computeList;
    }
    detail::RecordPass(list, pass, i, hooks, nullptr);
  }
  for (const std::uint8_t code : trailing_ops) ctx.ApplyQueueOp(code);
}

void RenderGraph::Execute(krhi::ICommandList* command_list, const PassHooks* hooks) {
  Impl& g = *impl_;
  if (command_list != nullptr) g.Precompile(command_list);

  detail::ExecContext& ctx = g.context;
  ctx.commandList = command_list;
  ctx.computeList = nullptr;
  ctx.stateRequests.clear();
  ctx.resourceEvents.clear();
  ctx.computeOpen = 0;
  ctx.passCount = 0;
  ctx.graphicsSubmission = 0;
  ctx.computeSubmission = 0;
  g.allocator.pool = g.pool;
  g.allocator.context = command_list != nullptr ? &ctx : nullptr;
  g.allocator.persistent = &g.persistent;
  g.allocator.hooks = hooks;

  const std::uint64_t created = g.pool->texturesCreated() + g.pool->buffersCreated();
  if (g.built) g.frame->Execute(&ctx, &g.allocator);
  // A frame whose order changed or that had to create GPU objects records on this thread.
  const bool serial =
      command_list != nullptr &&
      (g.order_changed || g.pool->texturesCreated() + g.pool->buffersCreated() != created);
  g.order_changed = false;

  // Before any build (or after SetParallelFor asked for a new one) the plans are stale and
  // nothing records, not even the trailing queue operations.
  if (g.built) {
    if (g.parallel_for && !serial && g.segment_kinds.size() >= 2) {
      g.ExecuteParallel(ctx, hooks);
    } else {
      g.ExecuteSerial(hooks);
    }
  }

  g.allocator.Settle();
  for (auto& imported : g.imports) imported->bound = false;
}

}  // namespace kemlin::render::graph
