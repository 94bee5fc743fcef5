#pragma once
// The graph's texture and buffer entries in the frame graph: created just before their first
// pass from the transient pool (or the persistent table), destroyed right after their last
// pass, and asking the executor for the states their passes declare.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/render/graph/api/pass_plan.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render::graph {

class TransientPool;

// Supplied by the caller of the execution; any member may be empty.
struct PassHooks {
  std::function<void(const std::string&, std::uint64_t, krhi::ICommandList*)> beforePass;
  std::function<void(const std::string&, std::uint64_t, krhi::ICommandList*)> afterPass;
  std::function<void(const std::string&)> allocationLabel;
};

namespace detail {

// The handles are counted: the command lists that record the requests keep what they track
// until they are reopened, as a GPU layer's lists do, so a transient the pool lets go after
// the execution stays valid until its list closes.
struct ResourceStateRequest {
  krhi::TextureHandle texture;
  krhi::BufferHandle buffer;
  std::uint32_t state = 0;
};

enum : std::uint8_t { kEndOfUse = 0, kActivate = 1 };
struct ResourceEvent {
  std::uint8_t kind = kEndOfUse;
  krhi::TextureHandle texture;
  krhi::BufferHandle buffer;
  std::uint8_t poison = 0;
};

// One captured pass of this frame; its lists keep their storage from frame to frame.
struct PendingPass {
  const PassPlan* plan = nullptr;
  void* world = nullptr;  // the pass entity's world
  std::uint64_t entity = 0;
  const std::string* name = nullptr;  // held by the pass's graph callable
  std::uint64_t execute = 0;          // PassExecute handle, 0 without one
  PassResources resources;
  std::vector<ResourceEvent> beginEvents;
  std::vector<ResourceStateRequest> stateRequests;
  std::vector<ResourceEvent> endEvents;
  std::int32_t order = -1;  // turn among passes recorded one at a time; -1 when not numbered
};

struct ExecContext {
  krhi::ICommandList* commandList = nullptr;  // the caller's graphics list, or null
  krhi::ICommandList* computeList = nullptr;  // the async compute list in use this frame
  std::vector<ResourceStateRequest> stateRequests;  // for the pass being captured
  std::vector<ResourceEvent> resourceEvents;        // for the pass being captured
  std::uint8_t computeOpen = 0;
  std::uint64_t graphicsSubmission = 0;  // of the serial path's last graphics submission
  std::uint64_t computeSubmission = 0;
  std::vector<PendingPass> passes;  // storage kept from frame to frame
  std::size_t passCount = 0;

  // A queue operation of the serial path (a QueueOp code; other values do nothing). Does
  // nothing unless both lists are set.
  void ApplyQueueOp(std::uint8_t code);
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const;
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
// Textures and buffers share the table, so a persistent texture and buffer must not share a
// name.
using PersistentTable =
    std::unordered_map<std::string, std::shared_ptr<krhi::IResource>, NameHash, NameEqual>;

struct TransientAllocator {
  TransientPool* pool = nullptr;
  ExecContext* context = nullptr;  // null when the execution has no command list
  PersistentTable* persistent = nullptr;
  const PassHooks* hooks = nullptr;
  std::vector<krhi::TextureHandle> deferredTextures;  // released after the whole graph ran
  std::vector<krhi::BufferHandle> deferredBuffers;
  std::vector<std::shared_ptr<krhi::IResource>> keepAlive;  // dropped by the executor

  // Hands the deferred objects to the pool and drops the keep-alive references.
  void Settle();
};

struct GraphTexture {
  struct Desc {
    krhi::TextureDesc desc;
    bool usedByAsyncCompute = false;
    std::string persistentName;  // empty for a transient
    std::string label;           // the allocation label while the texture is acquired
  };
  krhi::TextureHandle handle;
  krhi::TextureHandle* imported = nullptr;  // the external record's slot, when imported

  void create(const Desc& desc, void* allocator);
  void destroy(const Desc& desc, void* allocator);
  void preRead(const Desc& desc, std::uint32_t state, void* context);
  void preWrite(const Desc& desc, std::uint32_t state, void* context) {
    preRead(desc, state, context);
  }
  // "<width>x<height> <format>".
  static std::string toString(const Desc& desc);
};

struct GraphBuffer {
  struct Desc {
    krhi::BufferDesc desc;
    bool usedByAsyncCompute = false;
    std::string persistentName;
    std::string label;
  };
  krhi::BufferHandle handle;
  krhi::BufferHandle* imported = nullptr;

  void create(const Desc& desc, void* allocator);
  void destroy(const Desc& desc, void* allocator);
  void preRead(const Desc& desc, std::uint32_t state, void* context);
  void preWrite(const Desc& desc, std::uint32_t state, void* context) {
    preRead(desc, state, context);
  }
  // "<bytes> B".
  static std::string toString(const Desc& desc);
};

// What a persistent texture must keep to be handed out again (buffers: the pool's
// SameTransientBufferShape). `object` is the table's, `wanted` the declared description after
// the pool's normalisation, so an unknown initial state compares as the one it was given.
bool SamePersistentTexture(const krhi::TextureDesc& object, const krhi::TextureDesc& wanted);

}  // namespace detail
}  // namespace kemlin::render::graph
