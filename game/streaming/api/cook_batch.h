#pragma once

// A batch of terrain chunk cooks on a job lane: the cook steps other modules register, the
// tasks that pull chunks from a shared counter, and the in-order commit of finished chunks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/ecs/api/world_types.h"
#include "engine/jobs/api/landing.h"
#include "engine/jobs/api/lane.h"
#include "game/worldgen/api/terrain_chunks.h"
#include "libs/kecs/api/kecs_fwd.h"

namespace kemlin::streaming {

class KnownChunks;

// Runs on the world's thread with the new chunk entity; may be empty.
using CommitAction = std::function<void(kecs::entity)>;
// Runs on a job worker with the cooked chunk; must not touch the world.
using CookStep = std::function<CommitAction(const worldgen::TerrainChunkData&)>;

// Steps by name, byte order ("owner.step"); a second assignment replaces the first.
struct ChunkCooks {
  std::map<std::string, CookStep> steps;
};

struct CookSlot {
  std::uint64_t key = 0;
  std::atomic<bool> done{false};
  bool ok = false;
  bool committed = false;
  worldgen::TerrainChunkData data;
  std::vector<CommitAction> actions;
};

class CookBatch {
 public:
  CookBatch(jobs::Lane lane, const worldgen::TerrainGenerator* generator);
  ~CookBatch();
  CookBatch(const CookBatch&) = delete;
  CookBatch& operator=(const CookBatch&) = delete;

  // Starts cooking `chunks`; the previous batch must be complete.
  void Launch(std::span<const ecs::ChunkCoord> chunks, const ecs::WorldSeed& seed, const ChunkCooks* cooks);
  bool Launched() const { return landing_.Submitted(); }
  bool Landed() const { return landing_.Ready(); }
  // Waits for the running batch without counting it as a frame wait (lockstep runs wait
  // every tick by design).
  void WaitQuietly() const;
  std::uint32_t size() const { return batch_size_; }
  void Reset() { batch_size_ = 0; }

  // Puts every slot's key into `known` and commits the finished prefix, in order, through
  // `commit` (which returns true when it made an entity), at most `max_commits` entities.
  // True when every slot is committed.
  bool CommitPass(std::uint32_t max_commits, KnownChunks& known,
                  const std::function<bool(CookSlot&, std::vector<CommitAction>&)>& commit);

 private:
  void Cook();

  jobs::Lane lane_;
  const worldgen::TerrainGenerator* generator_;
  std::unique_ptr<CookSlot[]> slots_;
  std::uint32_t slot_capacity_ = 0;
  std::uint32_t batch_size_ = 0;
  std::atomic<std::uint64_t> next_slot_{0};
  ecs::WorldSeed world_seed_;
  std::vector<CookStep> steps_;
  jobs::Landing<void> landing_;
};

}  // namespace kemlin::streaming
