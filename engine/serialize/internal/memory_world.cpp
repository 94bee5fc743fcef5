#include "engine/serialize/internal/memory_world.h"

#include "engine/serialize/api/state_hash.h"

#include <atomic>
#include <stdexcept>

namespace kemlin::serialize {
namespace {

const CodecType kU64{"::u64", CodecTypeKind::Primitive, 8, {}};

std::atomic<std::uint64_t> g_world_generation{0};

}  // namespace

MemoryWorld::MemoryWorld() : generation_(++g_world_generation) {
  ComponentInfo stable_id;
  stable_id.name = "kemlin::ecs::StableId";
  stable_id.size = 16;
  stable_id.persistent = true;
  stable_id.scope = 3;
  stable_id.type = {"::kemlin::ecs::StableId", CodecTypeKind::Struct, 16,
                    {{"hi", &kU64, 0, 0, {}, {}, {}}, {"lo", &kU64, 8, 0, {}, {}, {}}}};
  stable_id_component_ = AddComponent(std::move(stable_id));
}

std::uint64_t MemoryWorld::AddComponent(ComponentInfo info) {
  const std::uint64_t id = next_component_++;
  components_.emplace(id, std::move(info));
  entities_[id];  // the component's own entity
  return id;
}

std::uint64_t MemoryWorld::Create() {
  constexpr std::uint64_t kIndexSpace = std::uint64_t{1} << 32;
  if (next_index_ < kIndexSpace) return CreateAt(static_cast<std::uint32_t>(next_index_));
  for (std::uint64_t index = kFirstUserEntityIndex; index < kIndexSpace; ++index) {
    if (AliveAtIndex(static_cast<std::uint32_t>(index)) == 0) {
      return CreateAt(static_cast<std::uint32_t>(index));
    }
  }
  throw std::length_error("memory world: every entity index is alive");
}

std::uint64_t MemoryWorld::CreateAt(std::uint32_t index) {
  if (index >= next_index_) next_index_ = std::uint64_t{index} + 1;
  const auto found = generations_.find(index);
  const std::uint64_t generation = found == generations_.end() ? 0 : found->second + 1;
  const std::uint64_t id = (generation << 32) | index;
  MakeAlive(id);
  return id;
}

void MemoryWorld::SetStableId(std::uint64_t entity, StableIdWords id) {
  Put(entity, stable_id_component_, id);
}

std::size_t MemoryWorld::AliveCount() const { return entities_.size() - components_.size(); }

std::vector<WorldComponent> MemoryWorld::StateComponents() const {
  std::vector<WorldComponent> out;
  for (const auto& [id, info] : components_) {
    if (!info.persistent && info.scope == 0) continue;
    out.push_back({id, info.name, info.size, info.persistent, info.scope, info.singleton,
                   id == stable_id_component_});
  }
  return out;
}

ValueCodec MemoryWorld::CompileCodec(std::uint64_t component, bool exact) const {
  return CompileValueCodecOrDie(components_.at(component).type, exact);
}

void MemoryWorld::EachRow(std::uint64_t component, const RowVisitor& visit) const {
  for (const auto& [entity, values] : entities_) {
    const auto found = values.find(component);
    if (found == values.end()) continue;
    visit(entity, found->second.empty() ? nullptr : found->second.data());
  }
}

// A block per row, pointing into the world's own storage.
void MemoryWorld::EachRowBlock(std::uint64_t component, const BlockVisitor& visit) const {
  for (const auto& [entity, values] : entities_) {
    const auto found = values.find(component);
    if (found == values.end()) continue;
    const auto id = values.find(stable_id_component_);
    visit({&entity, found->second.empty() ? nullptr : found->second.data(),
           id == values.end() ? nullptr : reinterpret_cast<const StableIdWords*>(id->second.data()), 1});
  }
}

std::optional<const void*> MemoryWorld::SingletonValue(std::uint64_t component) const {
  if (!Has(component, component)) return std::nullopt;
  return Get(component, component);
}

std::optional<StableIdWords> MemoryWorld::StableIdOf(std::uint64_t entity) const {
  if (!Has(entity, stable_id_component_)) return std::nullopt;
  return Read<StableIdWords>(entity, stable_id_component_);
}

std::uint64_t MemoryWorld::FindByStableId(StableIdWords id) const {
  const auto found = stable_index_.find({id.hi, id.lo});
  if (found == stable_index_.end()) return 0;
  const std::optional<StableIdWords> current = StableIdOf(found->second);
  return current && current->hi == id.hi && current->lo == id.lo ? found->second : 0;
}

std::uint64_t MemoryWorld::CreateWithStableId(StableIdWords id) {
  const std::uint64_t entity = Create();
  SetStableId(entity, id);
  return entity;
}

bool MemoryWorld::IsAlive(std::uint64_t entity) const { return entities_.contains(entity); }

std::uint64_t MemoryWorld::AliveAtIndex(std::uint32_t index) const {
  const auto found = generations_.find(index);
  if (found == generations_.end()) return 0;
  const std::uint64_t id = (found->second << 32) | index;
  return IsAlive(id) ? id : 0;
}

bool MemoryWorld::MakeAlive(std::uint64_t entity) {
  const auto index = static_cast<std::uint32_t>(entity);
  generations_[index] = entity >> 32;
  if (index >= next_index_) next_index_ = std::uint64_t{index} + 1;
  entities_[entity];
  return true;
}

void MemoryWorld::Delete(std::uint64_t entity) { entities_.erase(entity); }

bool MemoryWorld::Has(std::uint64_t entity, std::uint64_t component) const {
  const auto found = entities_.find(entity);
  return found != entities_.end() && found->second.contains(component);
}

const void* MemoryWorld::Get(std::uint64_t entity, std::uint64_t component) const {
  const auto found = entities_.find(entity);
  if (found == entities_.end()) return nullptr;
  const auto value = found->second.find(component);
  return value == found->second.end() ? nullptr : value->second.data();
}

void MemoryWorld::Set(std::uint64_t entity, std::uint64_t component, const void* value) {
  const std::uint64_t size = components_.at(component).size;
  std::vector<std::uint8_t>& bytes = entities_.at(entity)[component];
  bytes.resize(size);
  if (size != 0) std::memcpy(bytes.data(), value, size);
  if (component == stable_id_component_) {
    const auto id = Read<StableIdWords>(entity, component);
    stable_index_[{id.hi, id.lo}] = entity;
  }
}

void MemoryWorld::Remove(std::uint64_t entity, std::uint64_t component) {
  entities_.at(entity).erase(component);
}

std::uint64_t MemoryWorld::Origin() const { return SnapshotOrigin(this, generation_); }

std::vector<BlockState> MemoryWorld::CollectBlocks(StateSelection selection) const {
  std::vector<BlockState> blocks;
  for (const auto& listed : ListStateStores(&stores_, selection)) {
    blocks.push_back({listed.key, listed.store.name, CollectStateChunks(*this, listed.store)});
  }
  return blocks;
}

BlockRestoreCounts MemoryWorld::RestoreBlocks(StateSelection selection,
                                              std::span<const StateEntry> entries) {
  return RestoreStateBlocks(*this, &stores_, selection, entries);
}

}  // namespace kemlin::serialize
