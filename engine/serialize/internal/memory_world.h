#pragma once

// A small in-memory world behind the StateWorld seam, for tests and benchmarks of the
// walk, the hash and snapshots without the ECS library. Entity ids keep the ECS layout:
// index in the low 32 bits (user entities from 384), generation above.

#include "engine/serialize/api/state_store.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/api/value_codec.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kemlin::serialize {

class MemoryWorld final : public StateWorld {
 public:
  struct ComponentInfo {
    std::string name;
    std::uint64_t size = 0;
    bool persistent = false;
    std::uint8_t scope = 0;
    bool singleton = false;
    CodecType type;  // members point at types that outlive the world
  };

  MemoryWorld();

  std::uint64_t AddComponent(ComponentInfo info);
  std::uint64_t StableIdComponent() const { return stable_id_component_; }

  // The next never-used index; once the index space is used up, the lowest index that is
  // not alive, at its next generation.
  std::uint64_t Create();
  std::uint64_t CreateAt(std::uint32_t index);  // generation 0 at a chosen index
  void SetStableId(std::uint64_t entity, StableIdWords id);
  template <typename T>
  void Put(std::uint64_t entity, std::uint64_t component, const T& value) {
    Set(entity, component, &value);
  }
  template <typename T>
  T Read(std::uint64_t entity, std::uint64_t component) const {
    T value{};
    std::memcpy(&value, Get(entity, component), sizeof value);
    return value;
  }
  std::size_t AliveCount() const;
  std::uint64_t NextGeneration(std::uint64_t entity) const;

  StateStoreMap<MemoryWorld>& Stores() { return stores_; }

  // StateWorld
  std::vector<WorldComponent> StateComponents() const override;
  ValueCodec CompileCodec(std::uint64_t component, bool exact) const override;
  void EachRow(std::uint64_t component, const RowVisitor& visit) const override;
  void EachRowBlock(std::uint64_t component, const BlockVisitor& visit) const override;
  std::optional<const void*> SingletonValue(std::uint64_t component) const override;
  std::optional<StableIdWords> StableIdOf(std::uint64_t entity) const override;
  std::uint64_t FindByStableId(StableIdWords id) const override;
  std::uint64_t CreateWithStableId(StableIdWords id) override;
  bool IsAlive(std::uint64_t entity) const override;
  std::uint64_t AliveAtIndex(std::uint32_t index) const override;
  bool MakeAlive(std::uint64_t entity) override;
  std::uint64_t EntityIndexLimit() const override { return next_index_; }
  void Delete(std::uint64_t entity) override;
  bool Has(std::uint64_t entity, std::uint64_t component) const override;
  const void* Get(std::uint64_t entity, std::uint64_t component) const override;
  void Set(std::uint64_t entity, std::uint64_t component, const void* value) override;
  void Remove(std::uint64_t entity, std::uint64_t component) override;
  std::uint64_t Tick() const override { return tick_; }
  void SetTick(std::uint64_t tick) override { tick_ = tick; }
  std::uint64_t Origin() const override;
  std::vector<BlockState> CollectBlocks(StateSelection selection) const override;
  BlockRestoreCounts RestoreBlocks(StateSelection selection,
                                   std::span<const StateEntry> entries) override;

 private:
  std::map<std::uint64_t, ComponentInfo> components_;
  // entity -> component -> value bytes; ordered so rows come out in id order
  std::map<std::uint64_t, std::map<std::uint64_t, std::vector<std::uint8_t>>> entities_;
  std::map<std::uint32_t, std::uint64_t> generations_;  // index -> generation last used
  // identity -> entity it was last set on; may be stale, so lookups check the entity
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> stable_index_;
  std::uint64_t next_component_ = 256;
  // Wider than an index: after index 0xFFFFFFFF it is 2^32, not 0 (the id of no entity).
  std::uint64_t next_index_ = 384;
  std::uint64_t stable_id_component_ = 0;
  std::uint64_t tick_ = 0;
  std::uint64_t generation_;
  StateStoreMap<MemoryWorld> stores_;
};

}  // namespace kemlin::serialize
