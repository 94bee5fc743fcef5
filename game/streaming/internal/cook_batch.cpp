#include "game/streaming/api/cook_batch.h"

#include <algorithm>
#include <utility>

#include "engine/jobs/api/wait.h"
#include "game/streaming/api/chunk_streamer.h"

namespace kemlin::streaming {

CookBatch::CookBatch(jobs::Lane lane, const worldgen::TerrainGenerator* generator)
    : lane_(lane), generator_(generator) {}

// The landing's flight waits for the tasks, which use the slots: it must go first.
CookBatch::~CookBatch() { landing_.Wait(); }

void CookBatch::WaitQuietly() const {
  jobs::SuppressFrameWaits quiet;
  landing_.Wait();
}

void CookBatch::Launch(std::span<const ecs::ChunkCoord> chunks, const ecs::WorldSeed& seed, const ChunkCooks* cooks) {
  const auto n = static_cast<std::uint32_t>(chunks.size());
  if (slot_capacity_ < n) {
    slots_ = std::make_unique<CookSlot[]>(n);
    slot_capacity_ = n;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    CookSlot& slot = slots_[i];
    slot.key = ecs::ChunkKey(chunks[i]);
    slot.done.store(false, std::memory_order_relaxed);
    slot.ok = false;
    slot.committed = false;
    slot.actions.clear();
  }
  steps_.clear();
  if (cooks != nullptr) {
    for (const auto& [name, step] : cooks->steps) {
      if (step) steps_.push_back(step);
    }
  }
  batch_size_ = n;
  world_seed_ = seed;
  next_slot_.store(0, std::memory_order_relaxed);
  const std::int32_t workers = jobs::WorkerCount(lane_.scheduler);
  std::uint32_t tasks = workers >= 2 ? static_cast<std::uint32_t>(workers) : 1;
  tasks = std::min(tasks, n);
  // Cancellation is checked per chunk in Cook, so the lane goes without its flag.
  landing_.Submit(jobs::Lane{lane_.scheduler, nullptr}, "streaming chunks", tasks, [this](std::uint32_t) { Cook(); });
}

void CookBatch::Cook() {
  for (;;) {
    const std::uint64_t i = next_slot_.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch_size_) return;
    if (lane_.cancel != nullptr && lane_.cancel->load(std::memory_order_acquire)) return;
    CookSlot& slot = slots_[i];
    slot.ok = worldgen::CookTerrainChunk(*generator_, world_seed_, slot.key, slot.data);
    if (slot.ok) {
      for (const CookStep& step : steps_) slot.actions.push_back(step(slot.data));
    }
    slot.done.store(true, std::memory_order_release);
  }
}

bool CookBatch::CommitPass(std::uint32_t max_commits, KnownChunks& known,
                           const std::function<bool(CookSlot&, std::vector<CommitAction>&)>& commit) {
  std::uint32_t made = 0;
  bool blocked = false;
  bool all_committed = true;
  for (std::uint32_t i = 0; i < batch_size_; ++i) {
    CookSlot& slot = slots_[i];
    known.Insert(slot.key);
    if (blocked || slot.committed) {
      if (!slot.committed) all_committed = false;
      blocked = blocked || !slot.committed;
      continue;
    }
    if (!slot.done.load(std::memory_order_acquire) || made >= max_commits) {
      blocked = true;
      all_committed = false;
      continue;
    }
    slot.committed = true;
    std::vector<CommitAction> actions = std::move(slot.actions);
    slot.actions.clear();
    if (commit(slot, actions)) ++made;
  }
  return all_committed;
}

}  // namespace kemlin::streaming
