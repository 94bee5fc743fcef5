#pragma once
// Recording one captured pass: its aliasing events and barriers, then its hooks and
// callback, in turn with the other passes when several workers record at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "engine/render/graph/api/graph_resources.h"
#include "libs/krhi/api/krhi.h"

namespace kemlin::render::graph::detail {

// Orders parallel recording, a reader/writer lock over `mutex`: passes marked for parallel
// recording record as readers; every other pass waits until `turn` reaches its order, then
// until no reader records, and records alone. A waiting writer holds new readers back (the
// library's reader/writer lock lets readers in first, so a stream of parallel passes kept a
// pass that records alone waiting until they had all finished).
struct RecordGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::int32_t turn = 0;
  std::uint32_t readers = 0;
  bool writer = false;  // the pass whose turn it is waits for the readers or records
};

// The state a pass's request asks of its list: on the compute queue a read in other stages
// drops the pixel-stage read, and a shader read of a depth texture adds depth read.
std::uint32_t RequestedState(const ResourceStateRequest& request, bool async);

// Placed resources begin and end their use of the heap; an ending one may first be filled
// with garbage, so a pass reading what it never wrote shows up.
void ApplyResourceEvents(krhi::ICommandList& list, std::span<const ResourceEvent> events);

// The lists the graph makes for a queue: 64 KiB upload and scratch chunks, at most 1 GiB of
// scratch memory.
krhi::CommandListParameters ListParameters(krhi::QueueType queue);

// Submission takes handles; the caller's list is wrapped without a reference (it keeps the
// list alive itself).
krhi::CommandListHandle BorrowedList(krhi::ICommandList* list);

// `list` may be null (no GPU); `gate` is null on the serial path.
void RecordPass(krhi::ICommandList* list, const PendingPass& pass, std::size_t index,
                const PassHooks* hooks, RecordGate* gate);

}  // namespace kemlin::render::graph::detail
