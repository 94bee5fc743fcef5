#include "engine/serialize/api/ecs_state.h"

#include "engine/ecs/api/identity.h"
#include "engine/log/api/log.h"
#include "engine/serialize/api/state_hash.h"
#include "libs/kecs/api/kecs.h"
#include "libs/kecs/api/meta.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace kemlin::serialize {
namespace {

using kecs::entity_t;

// Where the ECS vocabulary registers its traits and the stable identity.
struct Vocabulary {
  entity_t persistent = 0;
  entity_t replicated = 0;
  entity_t derived = 0;
  entity_t quant = 0;
  entity_t angle = 0;
  entity_t unit_vector = 0;
  entity_t stable_id = 0;
};

entity_t Find(const kecs::world& world, const char* path) {
  const kecs::result<kecs::entity> found = world.try_lookup(path);
  return found.ok() ? found.value().id() : 0;
}

Vocabulary FindVocabulary(const kecs::world& world) {
  Vocabulary v;
  v.persistent = Find(world, "::kemlin::ecs::trait::Persistent");
  v.replicated = Find(world, "::kemlin::ecs::trait::Replicated");
  v.derived = Find(world, "::kemlin::ecs::trait::Derived");
  v.quant = Find(world, "::kemlin::ecs::trait::Quant");
  v.angle = Find(world, "::kemlin::ecs::trait::Angle");
  v.unit_vector = Find(world, "::kemlin::ecs::trait::UnitVector");
  v.stable_id = Find(world, "::kemlin::ecs::StableId");
  return v;
}

std::uint64_t RecordSize(const kecs::world& world, entity_t type) {
  const auto* record = static_cast<const kecs::component_t*>(world.entity(type).get(kecs::Component));
  return record != nullptr && record->size > 0 ? static_cast<std::uint64_t>(record->size) : 0;
}

std::string NameOf(const kecs::world& world, entity_t component) {
  const kecs::entity e = world.entity(component);
  std::string symbol = e.symbol();
  if (!symbol.empty()) return symbol;
  return e.path("::", "::");
}

// Worlds are told apart by a process-wide count as well as by address, so a world created
// where a destroyed one lived does not take over its snapshots' raw ids.
struct Generations {
  std::mutex mutex;
  std::map<const void*, std::uint64_t> by_world;
  std::uint64_t last = 0;
};

// Never destroyed: a world that outlives static destruction still finds it at its end.
Generations& TheGenerations() {
  static Generations* generations = new Generations;
  return *generations;
}

void ForgetWorld(kecs::world_impl* world, void*) {
  Generations& generations = TheGenerations();
  std::lock_guard lock(generations.mutex);
  generations.by_world.erase(world);
}

std::uint64_t WorldGeneration(const kecs::world& world) {
  Generations& generations = TheGenerations();
  std::lock_guard lock(generations.mutex);
  const auto [at, inserted] = generations.by_world.emplace(world.impl(), 0);
  if (inserted) {
    at->second = ++generations.last;
    world.atfini(&ForgetWorld, nullptr);
  }
  return at->second;
}

std::uint64_t PrimitiveSize(entity_t kind) {
  switch (kind) {
    case kecs::meta::Bool:
    case kecs::meta::Char:
    case kecs::meta::Byte:
    case kecs::meta::U8:
    case kecs::meta::I8:
      return 1;
    case kecs::meta::U16:
    case kecs::meta::I16:
      return 2;
    case kecs::meta::U32:
    case kecs::meta::I32:
    case kecs::meta::F32:
      return 4;
    case kecs::meta::String:
      return sizeof(std::string);
    default:
      return 8;
  }
}

// Builds the codec's description of a type from the world's reflection, once per type.
class Describer {
 public:
  Describer(const kecs::world& world, const Vocabulary& vocabulary)
      : world_(world), vocabulary_(vocabulary) {}

  const CodecType& Describe(entity_t type) {
    if (const auto found = done_.find(type); found != done_.end()) return *found->second;
    CodecType& out = storage_.emplace_back();
    done_.emplace(type, &out);
    out.path = world_.path(type, "::", "::");
    out.size = RecordSize(world_, type);
    switch (kecs::meta::kind_of(world_, type)) {
      case kecs::meta::type_kind::Struct:
        out.kind = CodecTypeKind::Struct;
        for (const kecs::meta::member_info& member : kecs::meta::members_of(world_, type)) {
          CodecMember described;
          described.name = member.name;
          described.type = &Describe(member.type);
          described.offset = static_cast<std::uint32_t>(member.offset);
          described.count = static_cast<std::uint32_t>(member.count);
          ReadTraits(member.entity, described);
          out.members.push_back(std::move(described));
        }
        break;
      case kecs::meta::type_kind::Primitive: {
        const entity_t kind = kecs::meta::primitive_kind(world_, type);
        if (out.size == 0) out.size = PrimitiveSize(kind);
        // Text carries a pointer: copying its bytes through a file would plant a pointer.
        out.kind = kind == kecs::meta::F32      ? CodecTypeKind::Float32
                   : kind == kecs::meta::F64    ? CodecTypeKind::Float64
                   : kind == kecs::meta::String ? CodecTypeKind::Unsupported
                                                : CodecTypeKind::Primitive;
        break;
      }
      case kecs::meta::type_kind::None:
        out.kind = CodecTypeKind::Unreflected;
        break;
      default:
        out.kind = CodecTypeKind::Unsupported;
        break;
    }
    return out;
  }

 private:
  void ReadTraits(entity_t member, CodecMember& out) const {
    const kecs::entity e = world_.entity(member);
    if (vocabulary_.quant != 0 && e.has(vocabulary_.quant)) {
      const auto* bytes = static_cast<const std::uint8_t*>(e.get(vocabulary_.quant));
      QuantTrait quant;
      std::memcpy(&quant.min, bytes, 8);
      std::memcpy(&quant.max, bytes + 8, 8);
      quant.bits = bytes[16];
      out.quant = quant;
    }
    if (vocabulary_.angle != 0 && e.has(vocabulary_.angle)) {
      out.angle = AngleTrait{*static_cast<const std::uint8_t*>(e.get(vocabulary_.angle))};
    }
    if (vocabulary_.unit_vector != 0 && e.has(vocabulary_.unit_vector)) {
      out.unit_vector =
          UnitVectorTrait{*static_cast<const std::uint8_t*>(e.get(vocabulary_.unit_vector))};
    }
  }

  const kecs::world& world_;
  const Vocabulary& vocabulary_;
  std::deque<CodecType> storage_;
  std::map<entity_t, const CodecType*> done_;
};

const StateStoreMap<kecs::world>* RegisteredStores(const kecs::world& world) {
  if (!world.has<StateRegistry>()) return nullptr;
  const StateRegistry* registry = world.get<StateRegistry>();
  return registry != nullptr ? registry->stores.get() : nullptr;
}

class EcsStateWorld final : public StateWorld {
 public:
  explicit EcsStateWorld(const kecs::world& world)
      : world_(world.get_world()), vocabulary_(FindVocabulary(world_)) {}

  std::vector<WorldComponent> StateComponents() const override {
    std::vector<WorldComponent> out;
    if (vocabulary_.persistent == 0 && vocabulary_.replicated == 0) return out;
    kecs::query_builder builder = world_.query_builder();
    builder.with(kecs::Component).in();
    if (vocabulary_.persistent != 0 && vocabulary_.replicated != 0) {
      builder.with(vocabulary_.persistent).inout_none().or_().with(vocabulary_.replicated).inout_none();
    } else {
      builder.with(vocabulary_.persistent != 0 ? vocabulary_.persistent : vocabulary_.replicated)
          .inout_none();
    }
    kecs::query query = builder.build();
    kecs::iter it = query.iterate();
    while (it.next()) {
      for (std::int32_t row = 0; row < it.count(); ++row) {
        const entity_t id = it.entity_id(row);
        const kecs::entity e = world_.entity(id);
        WorldComponent component;
        component.id = id;
        component.name = NameOf(world_, id);
        component.size = RecordSize(world_, id);
        component.persistent = vocabulary_.persistent != 0 && e.has(vocabulary_.persistent);
        if (vocabulary_.replicated != 0 && e.has(vocabulary_.replicated)) {
          component.scope = *static_cast<const std::uint8_t*>(e.get(vocabulary_.replicated));
        }
        component.singleton = e.has(kecs::Singleton);
        component.identity = id == vocabulary_.stable_id;
        out.push_back(std::move(component));
      }
    }
    query.destruct();
    return out;
  }

  ValueCodec CompileCodec(std::uint64_t component, bool exact) const override {
    Describer describer(world_, vocabulary_);
    return CompileValueCodecOrDie(describer.Describe(component), exact);
  }

  void EachRow(std::uint64_t component, const RowVisitor& visit) const override {
    const std::uint64_t size = RecordSize(world_, component);
    // Read-only, so the walk does not count as a change for change-detecting queries.
    kecs::query query = world_.query_builder().with(component).in().build();
    kecs::iter it = query.iterate();
    while (it.next()) {
      const auto* base = static_cast<const std::uint8_t*>(it.field_ptr(0));
      for (std::int32_t row = 0; row < it.count(); ++row) {
        visit(it.entity_id(row), base != nullptr && size != 0 ? base + row * size : nullptr);
      }
    }
    query.destruct();
  }

  void EachRowBlock(std::uint64_t component, const BlockVisitor& visit) const override {
    const std::uint64_t size = RecordSize(world_, component);
    kecs::query_builder builder = world_.query_builder();
    builder.with(component).in();
    // The identity rides along as an optional column, so keys need no lookup per entity.
    if (vocabulary_.stable_id != 0) builder.with(vocabulary_.stable_id).in().optional();
    kecs::query query = builder.build();
    kecs::iter it = query.iterate();
    while (it.next()) {
      RowBlock rows;
      rows.entities = it.entities();
      rows.count = static_cast<std::size_t>(it.count());
      rows.values = size != 0 ? static_cast<const std::uint8_t*>(it.field_ptr(0)) : nullptr;
      // Only an identity on the row's own entity keys it (as StableIdOf reads it).
      if (vocabulary_.stable_id != 0 && it.is_self(1)) {
        rows.ids = static_cast<const StableIdWords*>(it.field_ptr(1));
      }
      if (rows.count != 0) visit(rows);
    }
    query.destruct();
  }

  std::optional<const void*> SingletonValue(std::uint64_t component) const override {
    const kecs::entity e = world_.entity(component);
    if (!e.has(component)) return std::nullopt;
    return e.get(component);
  }

  std::optional<StableIdWords> StableIdOf(std::uint64_t entity) const override {
    if (vocabulary_.stable_id == 0) return std::nullopt;
    const kecs::entity e = world_.entity(entity);
    if (!e.has(vocabulary_.stable_id)) return std::nullopt;
    StableIdWords words;
    std::memcpy(&words, e.get(vocabulary_.stable_id), sizeof words);
    return words;
  }

  std::uint64_t FindByStableId(StableIdWords id) const override {
    if (vocabulary_.stable_id == 0) return 0;
    return ecs::FindByStableId(world_, ecs::StableId{id.hi, id.lo}).id();
  }

  void FindByStableIds(std::span<const StableIdWords> ids, std::span<std::uint64_t> out) const override {
    if (vocabulary_.stable_id == 0) {
      std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(ids.size()), 0);
      return;
    }
    std::vector<ecs::StableId> asked(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) asked[i] = {ids[i].hi, ids[i].lo};
    std::vector<kecs::entity_t> found(ids.size());
    ecs::FindByStableIds(world_, asked, found);
    std::copy(found.begin(), found.end(), out.begin());
  }

  // Setting the identity indexes the entity, so a later entry of the same identity finds it.
  std::uint64_t CreateWithStableId(StableIdWords id) override {
    if (vocabulary_.stable_id == 0) return 0;
    kecs::entity e = world_.entity();
    if (!e.set_ptr(vocabulary_.stable_id, sizeof id, &id).ok()) {
      e.destruct();
      return 0;
    }
    return e.id();
  }

  void ExpectNewIdentities(std::size_t count) override {
    if (vocabulary_.stable_id != 0) ecs::ReserveStableIds(world_, count);
  }

  // One kecs call makes the entity in its final table instead of moving it once per value.
  std::uint64_t CreateWithValues(StableIdWords id, std::span<const std::uint64_t> components,
                                 std::span<const void* const> values) override {
    if (vocabulary_.stable_id == 0) return 0;
    refs_.clear();
    refs_.push_back({vocabulary_.stable_id, sizeof id, &id});
    for (std::size_t i = 0; i < components.size(); ++i) {
      const std::uint64_t size = SizeOf(components[i]);
      if (size == 0) return StateWorld::CreateWithValues(id, components, values);
      refs_.push_back({components[i], size, values[i]});
    }
    const kecs::result<kecs::entity> made = world_.entity_with(refs_);
    if (!made.ok()) return StateWorld::CreateWithValues(id, components, values);
    return made.value().id();
  }

  bool IsAlive(std::uint64_t entity) const override { return world_.is_alive(entity); }
  std::uint64_t AliveAtIndex(std::uint32_t index) const override { return world_.get_alive(index); }
  bool MakeAlive(std::uint64_t entity) override { return world_.make_alive(entity).ok(); }
  std::uint64_t EntityIndexLimit() const override { return world_.entity_index_limit(); }
  void Delete(std::uint64_t entity) override { world_.entity(entity).destruct(); }

  bool Has(std::uint64_t entity, std::uint64_t component) const override {
    return world_.entity(entity).has(component);
  }
  // A restore reads many entities of few tables, a few components each: the column of each
  // component in the last table it was read from is kept.
  const void* Get(std::uint64_t entity, std::uint64_t component) const override {
    for (auto& [id, hint] : hints_) {
      if (id == component) return world_.get(entity, component, hint);
    }
    return world_.get(entity, component, hints_.emplace_back(component, kecs::world::column_hint{}).second);
  }
  void Set(std::uint64_t entity, std::uint64_t component, const void* value) override {
    kecs::entity e = world_.entity(entity);
    const std::uint64_t size = SizeOf(component);
    if (size == 0) {
      e.add(component);
      return;
    }
    const kecs::result<void> done = e.set_ptr(component, size, value);
    if (!done.ok()) {
      KEMLIN_LOG_WARNING("serialize: cannot set {} on {}: {}", NameOf(world_, component), entity,
                         done.error());
    }
  }
  void Remove(std::uint64_t entity, std::uint64_t component) override {
    world_.entity(entity).remove(component);
  }

  std::uint64_t Tick() const override {
    return static_cast<std::uint64_t>(world_.info().frame_count_total);
  }
  void SetTick(std::uint64_t tick) override {
    world_.set_frame_count_total(static_cast<std::int64_t>(tick));
  }
  std::uint64_t Origin() const override {
    return SnapshotOrigin(world_.impl(), WorldGeneration(world_));
  }

  std::vector<BlockState> CollectBlocks(StateSelection selection) const override {
    std::vector<BlockState> blocks;
    for (const auto& listed : serialize::ListStateStores(RegisteredStores(world_), selection)) {
      blocks.push_back({listed.key, listed.store.name, CollectStateChunks(world_, listed.store)});
    }
    return blocks;
  }
  BlockRestoreCounts RestoreBlocks(StateSelection selection,
                                   std::span<const StateEntry> entries) override {
    return RestoreStateBlocks(world_, RegisteredStores(world_), selection, entries);
  }

 private:
  // A restore sets many values of few components: their sizes are looked up once. Most
  // component entities have low indices, whose sizes sit in a table by index (hashing the
  // id cost more than the rest of a value's bookkeeping); the rest go through a map.
  std::uint64_t SizeOf(std::uint64_t component) {
    constexpr std::uint32_t kTabled = 1u << 14;
    const auto index = static_cast<std::uint32_t>(component);
    if (index < kTabled) {
      if (index < sized_.size() && sized_[index].component == component) return sized_[index].size;
      if (index >= sized_.size()) sized_.resize(index + 1);
      sized_[index] = {component, RecordSize(world_, component)};
      return sized_[index].size;
    }
    auto [size_at, fresh] = sizes_.try_emplace(component, 0);
    if (fresh) size_at->second = RecordSize(world_, component);
    return size_at->second;
  }

  kecs::world world_;
  Vocabulary vocabulary_;
  struct Sized {
    std::uint64_t component = 0;  // 0: nothing noted at this index
    std::uint64_t size = 0;
  };
  std::vector<Sized> sized_;                                  // by component index
  absl::flat_hash_map<std::uint64_t, std::uint64_t> sizes_;  // component -> record size
  std::vector<kecs::world::value_ref> refs_;
  mutable std::vector<std::pair<std::uint64_t, kecs::world::column_hint>> hints_;
};

}  // namespace

void AddStateStore(const kecs::world& world, StateStore store) {
  if (!world.has<StateRegistry>()) {
    kecs::entity component = world.component<StateRegistry>("::kemlin::serialize::StateRegistry");
    component.add(kecs::Singleton);
    if (const entity_t derived = Find(world, "::kemlin::ecs::trait::Derived")) component.add(derived);
    world.set(StateRegistry{std::make_shared<StateStoreMap<kecs::world>>()});
  }
  FileStateStore(*world.get_mut<StateRegistry>()->stores, std::move(store));
}

std::vector<ListedStateStore<kecs::world>> ListStateStores(const kecs::world& world,
                                                           StateSelection selection) {
  return serialize::ListStateStores(RegisteredStores(world), selection);
}

std::uint64_t ComponentKey(const kecs::world& world, std::uint64_t component) {
  return KeyOfText(NameOf(world, component));
}

ValueCodec CompileValueCodec(const kecs::world& world, std::uint64_t component, bool exact) {
  return EcsStateWorld(world).CompileCodec(component, exact);
}

std::vector<StatePart> CollectStateParts(const kecs::world& world, StateSelection selection) {
  const EcsStateWorld state(world);
  return CollectStateParts(static_cast<const StateWorld&>(state), selection);
}

std::uint64_t HashState(const kecs::world& world, StateSelection selection) {
  const EcsStateWorld state(world);
  return HashState(static_cast<const StateWorld&>(state), selection);
}

std::vector<SnapshotComponent> ListSnapshotComponents(const kecs::world& world,
                                                      StateSelection selection) {
  const EcsStateWorld state(world);
  return ListSnapshotComponents(static_cast<const StateWorld&>(state), selection);
}

Snapshot SaveSnapshot(const kecs::world& world, StateSelection selection) {
  const EcsStateWorld state(world);
  return SaveSnapshot(static_cast<const StateWorld&>(state), selection);
}

RestoreCounts RestoreSnapshot(const kecs::world& world, const Snapshot& snapshot,
                              StateSelection selection) {
  EcsStateWorld state(world);
  return RestoreSnapshot(static_cast<StateWorld&>(state), snapshot, selection);
}

}  // namespace kemlin::serialize
