// The parallel recording path: each segment of passes records into its own command list on
// a job worker, and the lists are submitted afterwards in pass order on this thread.

#include <algorithm>
#include <functional>

#include "engine/render/graph/internal/execute.h"
#include "engine/render/graph/internal/render_graph_impl.h"

namespace kemlin::render::graph {

void RenderGraph::Impl::ExecuteParallel(detail::ExecContext& ctx, const PassHooks* hooks) {
  krhi::ICommandList* const caller = ctx.commandList;
  const std::size_t count = ctx.passCount;
  const std::size_t segments = segment_kinds.size();

  segmentLists.assign(segments, nullptr);
  if (caller != nullptr) {
    krhi::IDevice* device = caller->GetDevice();
    if (device != listsDevice) {
      graphicsLists.clear();
      computeLists.clear();
      listsDevice = device;
    }
    std::size_t graphics_used = 0;
    std::size_t compute_used = 0;
    // Pooled lists are reused by position and the pools only grow. A device without a
    // compute queue gives no compute list: that segment records on a graphics list.
    const auto take = [&](bool compute) -> krhi::ICommandList* {
      if (compute) {
        if (compute_used == computeLists.size()) computeLists.emplace_back();
        krhi::CommandListHandle& slot = computeLists[compute_used];
        if (!slot)
          slot = device->CreateCommandList(detail::ListParameters(krhi::QueueType::Compute));
        if (slot) {
          ++compute_used;
          slot->Open();
          return slot.get();
        }
      }
      if (graphics_used == graphicsLists.size()) graphicsLists.emplace_back();
      krhi::CommandListHandle& slot = graphicsLists[graphics_used];
      if (!slot)
        slot = device->CreateCommandList(detail::ListParameters(krhi::QueueType::Graphics));
      if (!slot) return nullptr;
      ++graphics_used;
      slot->Open();
      return slot.get();
    };
    for (std::size_t s = 0; s < segments; ++s) {
      const bool compute = segment_kinds[s] != 0;
      segmentLists[s] = s == 0 && !compute ? caller : take(compute);
    }
  }

  segmentStarts.assign(segments + 1, count);
  for (std::size_t i = count; i-- > 0;) {
    const std::int32_t segment = ctx.passes[i].plan->segment;
    if (segment >= 0 && static_cast<std::size_t>(segment) < segments)
      segmentStarts[static_cast<std::size_t>(segment)] = i;
  }
  for (std::size_t s = segments; s >= 1; --s)
    segmentStarts[s - 1] = std::min(segmentStarts[s - 1], segmentStarts[s]);

  // A texture that keeps its initial state returns to it when an earlier segment's list
  // closes; a later list is told where it starts.
  if (caller != nullptr) {
    trackedTextures.clear();
    for (std::size_t s = 0; s < segments; ++s) {
      segmentTextures.clear();
      for (std::size_t i = segmentStarts[s]; i < segmentStarts[s + 1]; ++i) {
        for (const detail::ResourceStateRequest& request : ctx.passes[i].stateRequests) {
          if (!request.texture || !request.texture->Desc().keep_initial_state) continue;
          krhi::ITexture* texture = request.texture.get();
          if (std::find(segmentTextures.begin(), segmentTextures.end(), texture) !=
              segmentTextures.end())
            continue;
          segmentTextures.push_back(texture);
          if (segmentLists[s] != nullptr &&
              std::binary_search(trackedTextures.begin(), trackedTextures.end(), texture)) {
            segmentLists[s]->BeginTrackingTextureState(request.texture, krhi::kAllSubresources,
                                                       request.texture->Desc().initial_state);
          }
        }
      }
      for (krhi::ITexture* texture : segmentTextures) {
        const auto at = std::lower_bound(trackedTextures.begin(), trackedTextures.end(), texture);
        if (at == trackedTextures.end() || *at != texture) trackedTextures.insert(at, texture);
      }
    }
  }

  if (count > 0) {
    std::int32_t turn = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (ctx.passes[i].plan->parallelRecord == 0) ctx.passes[i].order = turn++;
    }
  }
  {
    std::lock_guard hold(gate.mutex);
    gate.turn = 0;
  }

  const std::function<void(std::uint64_t)> body = [&](std::uint64_t s) {
    krhi::ICommandList* list = segmentLists[s];
    for (std::size_t i = segmentStarts[s]; i < segmentStarts[s + 1]; ++i)
      detail::RecordPass(list, ctx.passes[i], i, hooks, &gate);
    if (list != nullptr && list != caller) list->Close();
  };
  parallel_for(segments, body);

  if (caller == nullptr) return;

  // Every pass with queue operations starts a segment, so they all run here, after the
  // recording, in pass order.
  krhi::IDevice* device = caller->GetDevice();
  pendingGraphics.clear();
  pendingCompute.clear();
  pendingGraphics.push_back(detail::BorrowedList(caller));
  std::uint64_t graphics_submission = 0;
  std::uint64_t compute_submission = 0;
  bool caller_open = true;
  const auto close_caller_first = [&] {
    if (caller_open && pendingGraphics.front().get() == caller) {
      caller->Close();
      caller_open = false;
    }
  };
  const auto apply = [&](std::uint8_t code) {
    switch (static_cast<QueueOp>(code)) {
      case QueueOp::kSubmitGraphics:
        if (pendingGraphics.empty()) break;
        close_caller_first();
        graphics_submission =
            device->ExecuteCommandLists(pendingGraphics, krhi::QueueType::Graphics);
        pendingGraphics.clear();
        break;
      case QueueOp::kSubmitCompute:
        if (pendingCompute.empty()) break;
        compute_submission = device->ExecuteCommandLists(pendingCompute, krhi::QueueType::Compute);
        pendingCompute.clear();
        break;
      case QueueOp::kGraphicsWaitsCompute:
        device->QueueWaitForCommandList(krhi::QueueType::Graphics, krhi::QueueType::Compute,
                                        compute_submission);
        break;
      case QueueOp::kComputeWaitsGraphics:
        device->QueueWaitForCommandList(krhi::QueueType::Compute, krhi::QueueType::Graphics,
                                        graphics_submission);
        break;
    }
  };
  for (std::size_t s = 0; s < segments; ++s) {
    if (segmentStarts[s] < segmentStarts[s + 1]) {
      for (const std::uint8_t code : ctx.passes[segmentStarts[s]].plan->ops) apply(code);
    }
    krhi::ICommandList* list = segmentLists[s];
    if (list == nullptr || list == caller) continue;
    auto& pending = list->Parameters().queue_type == krhi::QueueType::Compute ? pendingCompute
                                                                              : pendingGraphics;
    pending.push_back(detail::BorrowedList(list));
  }
  for (const std::uint8_t code : trailing_ops) apply(code);

  if (!pendingCompute.empty()) {
    device->ExecuteCommandLists(pendingCompute, krhi::QueueType::Compute);
    pendingCompute.clear();
  }
  if (pendingGraphics.size() > 1 ||
      (pendingGraphics.size() == 1 && pendingGraphics.front().get() != caller)) {
    close_caller_first();
    device->ExecuteCommandLists(pendingGraphics, krhi::QueueType::Graphics);
    pendingGraphics.clear();
  }
  if (!caller_open) caller->Open();
}

}  // namespace kemlin::render::graph
