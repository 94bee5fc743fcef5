#include "engine/render/graph/api/graph_resources.h"

#include <utility>

#include "engine/render/graph/api/transient_pool.h"
#include "engine/text/api/fnv1a.h"

namespace kemlin::render::graph::detail {
namespace {

TransientAllocator& AllocatorOf(void* allocator) { return *static_cast<TransientAllocator*>(allocator); }

// Calls the allocation-label hook around `acquire` when there is one.
template <class Acquire>
void Labelled(const TransientAllocator& a, const std::string& label, Acquire&& acquire) {
  const bool hooked = a.hooks != nullptr && a.hooks->allocationLabel;
  if (hooked) a.hooks->allocationLabel(label);
  acquire();
  if (hooked) a.hooks->allocationLabel(std::string());
}

// Returns the table's object for `name`, replacing it when its description changed. A
// persistent object is never placed: it is acquired as if async compute used it.
template <class Handle, class DescT, class Same, class Acquire, class Release>
Handle Persistent(TransientAllocator& a, const std::string& name, const DescT& desc, Same same,
                  Acquire acquire, Release release) {
  std::shared_ptr<krhi::IResource>& slot = (*a.persistent)[name];
  if (slot) {
    auto typed = std::dynamic_pointer_cast<typename Handle::element_type>(slot);
    if (typed && same(typed->Desc(), desc)) return typed;
    if (typed) {
      slot.reset();
      release(std::move(typed));
    } else {
      // A texture and a buffer under one name: the other kind is let go, not given back as ours.
      slot.reset();
    }
  }
  Handle made = acquire();
  slot = made;
  return made;
}

}  // namespace

std::size_t NameHash::operator()(std::string_view name) const {
  return static_cast<std::size_t>(text::Fnv1a64(name));
}

void TransientAllocator::Settle() {
  for (krhi::TextureHandle& t : deferredTextures) pool->ReleaseTexture(std::move(t));
  for (krhi::BufferHandle& b : deferredBuffers) pool->ReleaseBuffer(std::move(b));
  deferredTextures.clear();
  deferredBuffers.clear();
  keepAlive.clear();
}

bool SamePersistentTexture(const krhi::TextureDesc& a, const krhi::TextureDesc& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.array_size == b.array_size && a.mip_levels == b.mip_levels && a.format == b.format &&
         a.dimension == b.dimension && a.is_render_target == b.is_render_target &&
         a.is_uav == b.is_uav && a.is_typeless == b.is_typeless && a.initial_state == b.initial_state;
}

void GraphTexture::create(const Desc& d, void* allocator) {
  TransientAllocator& a = AllocatorOf(allocator);
  if (!d.persistentName.empty()) {
    Labelled(a, d.label, [&] {
      handle = Persistent<krhi::TextureHandle>(
          a, d.persistentName, NormalisedTransientTexture(d.desc), SamePersistentTexture,
          [&] { return a.pool->AcquireTexture(d.desc, true); },
          [&](krhi::TextureHandle old) { a.pool->ReleaseTexture(std::move(old)); });
    });
    return;
  }
  Labelled(a, d.label, [&] { handle = a.pool->AcquireTexture(d.desc, d.usedByAsyncCompute); });
  if (handle && handle->Desc().is_virtual && a.context != nullptr)
    a.context->resourceEvents.push_back({kActivate, handle, nullptr, 0});
}

void GraphTexture::destroy(const Desc& d, void* allocator) {
  TransientAllocator& a = AllocatorOf(allocator);
  if (!d.persistentName.empty()) {
    handle.reset();
    return;
  }
  if (!handle) return;  // a pool without a device hands out nothing
  if (handle->Desc().is_virtual && a.context != nullptr && a.context->passCount != 0) {
    a.context->passes[a.context->passCount - 1].endEvents.push_back(
        {kEndOfUse, handle, nullptr,
         static_cast<std::uint8_t>(a.pool->Options().poisonTransients ? 1 : 0)});
  }
  a.keepAlive.push_back(handle);
  if (d.usedByAsyncCompute) {
    a.deferredTextures.push_back(std::move(handle));
  } else {
    a.pool->ReleaseTexture(std::move(handle));
  }
  handle.reset();
}

void GraphTexture::preRead(const Desc&, std::uint32_t state, void* context) {
  auto* c = static_cast<ExecContext*>(context);
  if (c == nullptr || c->commandList == nullptr) return;
  const krhi::TextureHandle& h = imported != nullptr ? *imported : handle;
  if (h) c->stateRequests.push_back({h, nullptr, state});
}

std::string GraphTexture::toString(const Desc& d) {
  const bool known = static_cast<std::size_t>(d.desc.format) < static_cast<std::size_t>(krhi::Format::Count);
  return std::to_string(d.desc.width) + "x" + std::to_string(d.desc.height) + " " +
         std::string(known ? krhi::FormatName(d.desc.format) : std::string_view("UNKNOWN"));
}

void GraphBuffer::create(const Desc& d, void* allocator) {
  TransientAllocator& a = AllocatorOf(allocator);
  if (!d.persistentName.empty()) {
    Labelled(a, d.label, [&] {
      handle = Persistent<krhi::BufferHandle>(
          a, d.persistentName, NormalisedTransientBuffer(d.desc), SameTransientBufferShape,
          [&] { return a.pool->AcquireBuffer(d.desc, true); },
          [&](krhi::BufferHandle old) { a.pool->ReleaseBuffer(std::move(old)); });
    });
    return;
  }
  Labelled(a, d.label, [&] { handle = a.pool->AcquireBuffer(d.desc, d.usedByAsyncCompute); });
  if (handle && handle->Desc().is_virtual && a.context != nullptr)
    a.context->resourceEvents.push_back({kActivate, nullptr, handle, 0});
}

void GraphBuffer::destroy(const Desc& d, void* allocator) {
  TransientAllocator& a = AllocatorOf(allocator);
  if (!d.persistentName.empty()) {
    handle.reset();
    return;
  }
  if (!handle) return;
  if (handle->Desc().is_virtual && a.context != nullptr && a.context->passCount != 0) {
    a.context->passes[a.context->passCount - 1].endEvents.push_back(
        {kEndOfUse, nullptr, handle,
         static_cast<std::uint8_t>(a.pool->Options().poisonTransients ? 1 : 0)});
  }
  a.keepAlive.push_back(handle);
  if (d.usedByAsyncCompute) {
    a.deferredBuffers.push_back(std::move(handle));
  } else {
    a.pool->ReleaseBuffer(std::move(handle));
  }
  handle.reset();
}

void GraphBuffer::preRead(const Desc&, std::uint32_t state, void* context) {
  auto* c = static_cast<ExecContext*>(context);
  if (c == nullptr || c->commandList == nullptr) return;
  const krhi::BufferHandle& h = imported != nullptr ? *imported : handle;
  if (h) c->stateRequests.push_back({nullptr, h, state});
}

std::string GraphBuffer::toString(const Desc& d) { return std::to_string(d.desc.byte_size) + " B"; }

}  // namespace kemlin::render::graph::detail
