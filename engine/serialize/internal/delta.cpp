#include "engine/serialize/api/delta.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/log/api/log.h"
#include "engine/serialize/api/bit_stream.h"
#include "engine/serialize/api/ecs_state.h"
#include "engine/serialize/api/value_codec.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::serialize {
namespace delta_internal {

struct Tracker {
  std::uint64_t component = 0;
  std::uint64_t key = 0;
  bool persistent = false;
  std::uint8_t scope = 0;
  std::uint64_t size = 0;
  ValueCodec codec;
  bool tag = false;
  // The value lives on the component's own entity (kecs's Singleton trait). Queries over
  // such a component read that entity and yield no rows, so the run reads it directly.
  bool singleton = false;
  kecs::query query;
  absl::flat_hash_map<std::uint64_t, std::vector<std::uint8_t>> last_bytes;
  absl::flat_hash_set<std::uint64_t> present;
  absl::flat_hash_set<std::uint64_t> added;
  std::int64_t last_wanted = -1;
};

struct Subscriber {
  SubscriptionId id = 0;
  StateSelection selection;
  DeltaCallback callback;
  bool removed = false;

  bool Wants(const Tracker& tracker) const { return selection.SelectsComponent(tracker.persistent, tracker.scope); }
};

struct Change {
  StateEntry record;
  Tracker* tracker = nullptr;
};

struct SortKey {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::uint64_t key = 0;
  std::uint32_t kind = 0;
  std::uint32_t index = 0;
};

struct State {
  std::uint64_t tick = 0;
  std::vector<std::unique_ptr<Tracker>> trackers;
  absl::flat_hash_map<std::uint64_t, Tracker*> tracker_index;
  std::vector<std::uint64_t> pending;
  std::vector<Change> removals;
  std::vector<Subscriber> subscribers;
  std::vector<Change> changes;
  std::vector<SortKey> order;
  std::vector<TickDelta> deltas;
  BitWriter scratch;
  std::vector<EntryBytes> pool;  // only bytes that outgrew their inline room
  SubscriptionId next_subscription = 1;
  bool delivering = false;
  // Subscribed from inside a callback: joins after the delivery, never mid-walk.
  std::vector<Subscriber> joining;

  EntryBytes TakeBytes() {
    if (pool.empty()) return EntryBytes();
    EntryBytes bytes = std::move(pool.back());
    pool.pop_back();
    bytes.clear();
    return bytes;
  }
  void Recycle(EntryBytes& bytes) {
    if (bytes.capacity() > EntryBytes::kInline) pool.push_back(std::move(bytes));
    bytes.clear();
  }
};

// World singleton; Derived, so never saved, hashed or sent.
struct DeltaStream {
  std::shared_ptr<State> state;
};

}  // namespace delta_internal

namespace {

using delta_internal::Change;
using delta_internal::DeltaStream;
using delta_internal::SortKey;
using delta_internal::State;
using delta_internal::Subscriber;
using delta_internal::Tracker;
using kecs::entity_t;

std::shared_ptr<State> StateOf(const kecs::world& world) {
  const DeltaStream* stream = world.get<DeltaStream>();
  return stream != nullptr ? stream->state : nullptr;
}

std::uint64_t ComponentSize(const kecs::world& world, entity_t component) {
  const auto* record = static_cast<const kecs::component_t*>(world.entity(component).get(kecs::Component));
  return record != nullptr && record->size > 0 ? static_cast<std::uint64_t>(record->size) : 0;
}

void ReadTraits(const kecs::world& world, entity_t component, Tracker& tracker) {
  const kecs::entity c = world.entity(component);
  tracker.persistent = c.has<ecs::trait::Persistent>();
  const auto* replicated = c.get<ecs::trait::Replicated>();
  tracker.scope = replicated != nullptr ? replicated->scope : 0;
}

// The entity key of a record: its stable identity, else the marker and its raw id.
std::pair<std::uint64_t, std::uint64_t> IdentityOf(const kecs::world& world, entity_t entity) {
  const auto* id = world.entity(entity).get<ecs::StableId>();
  if (id != nullptr && !id->IsNone()) return {id->hi, id->lo};
  return {kEntityMarker, entity};
}

// A record of the entity's value of the tracked component, without its bytes. A singleton
// value is keyed like any entity without a stable identity, by the raw id of the
// component's own entity: the stream has no singleton form, and peers read only stable
// identities and raw ids.
Change MakeChange(const kecs::world& world, Tracker& tracker, entity_t entity, EntryKind kind) {
  Change change;
  const auto [hi, lo] = IdentityOf(world, entity);
  change.record.hi = hi;
  change.record.lo = lo;
  change.record.key = tracker.key;
  change.record.component = tracker.component;
  change.record.kind = static_cast<std::uint8_t>(kind);
  change.tracker = &tracker;
  return change;
}

void QueueRemoval(const kecs::world& world, State& state, Tracker& tracker, entity_t entity) {
  state.removals.push_back(MakeChange(world, tracker, entity, EntryKind::Removed));
}

void InstallObservers(const kecs::world& world, const std::shared_ptr<State>& state, Tracker* tracker) {
  world.observer_builder()
      .with(tracker->component)
      .event(kecs::OnRemove)
      .run([state, tracker](kecs::iter& it) {
        const kecs::world w = it.world();
        while (it.next()) {
          for (std::int32_t row = 0; row < it.count(); ++row) {
            const entity_t e = it.entity_id(row);
            bool reported = false;
            if (tracker->tag && !tracker->singleton) {
              reported = tracker->present.erase(e) != 0;
              tracker->added.erase(e);
            } else if (const auto found = tracker->last_bytes.find(e); found != tracker->last_bytes.end()) {
              tracker->last_bytes.erase(found);
              reported = true;
            }
            // An entity nobody was told about leaves without a record.
            if (reported) QueueRemoval(w, *state, *tracker, e);
          }
        }
      });
  if (!tracker->tag || tracker->singleton) return;
  world.observer_builder()
      .with(tracker->component)
      .event(kecs::OnAdd)
      .run([tracker](kecs::iter& it) {
        while (it.next()) {
          for (std::int32_t row = 0; row < it.count(); ++row) tracker->added.insert(it.entity_id(row));
        }
      });
}

void MakeTrackers(const kecs::world& world, const std::shared_ptr<State>& state) {
  // Observers and queries made below may queue nothing new, but a copy keeps the walk safe.
  std::vector<std::uint64_t> pending;
  pending.swap(state->pending);
  for (const std::uint64_t component : pending) {
    if (state->tracker_index.contains(component) || !world.is_alive(component)) continue;
    auto owned = std::make_unique<Tracker>();
    Tracker* tracker = owned.get();
    tracker->component = component;
    tracker->key = ComponentKey(world, component);
    ReadTraits(world, component, *tracker);
    tracker->size = ComponentSize(world, component);
    tracker->tag = tracker->size == 0;
    tracker->singleton = world.entity(component).has(kecs::Singleton);
    if (!tracker->tag) tracker->codec = CompileValueCodec(world, component, false);
    state->trackers.push_back(std::move(owned));
    state->tracker_index.emplace(component, tracker);
    InstallObservers(world, state, tracker);
    if (tracker->singleton) {
      // Read at every run by ScanSingleton; there are no rows to query or fill.
    } else if (tracker->tag) {
      kecs::query holders = world.query_builder().with(component).build();
      kecs::iter it = holders.iterate();
      while (it.next()) {
        for (std::int32_t row = 0; row < it.count(); ++row) tracker->added.insert(it.entity_id(row));
      }
      holders.destruct();
    } else {
      tracker->query = world.query_builder().with(component).in().cached().build();
    }
  }
  pending.clear();
  // Anything queued while the trackers were made waits for the next run.
  if (state->pending.empty()) state->pending.swap(pending);
}

void RecycleLastRun(State& state) {
  for (Change& change : state.changes) state.Recycle(change.record.bytes);
  state.changes.clear();
  for (TickDelta& delta : state.deltas) {
    for (StateEntry& record : delta.records) state.Recycle(record.bytes);
    delta.records.clear();
  }
}

void DropRemovedSubscribers(State& state) {
  std::erase_if(state.subscribers, [](const Subscriber& s) { return s.removed; });
}

void ComputeInterest(State& state) {
  for (const std::unique_ptr<Tracker>& tracker : state.trackers) {
    tracker->last_wanted = -1;
    for (std::size_t i = 0; i < state.subscribers.size(); ++i) {
      if (state.subscribers[i].Wants(*tracker)) tracker->last_wanted = static_cast<std::int64_t>(i);
    }
  }
}

void TakeRemovals(State& state) {
  for (Change& removal : state.removals) {
    if (removal.tracker->last_wanted >= 0) {
      state.changes.push_back(std::move(removal));
    } else {
      state.Recycle(removal.record.bytes);
    }
  }
  state.removals.clear();
}

void AppendChange(const kecs::world& world, State& state, Tracker& tracker, entity_t entity, EntryKind kind,
                  const BitWriter* value) {
  Change change = MakeChange(world, tracker, entity, kind);
  if (value != nullptr) {
    change.record.bytes = state.TakeBytes();
    change.record.bytes.assign(value->bytes.begin(), value->bytes.end());
  }
  state.changes.push_back(std::move(change));
}

void ScanTag(const kecs::world& world, State& state, Tracker& tracker) {
  // Sorted so records do not depend on the set's iteration order before the final sort.
  std::vector<entity_t> added(tracker.added.begin(), tracker.added.end());
  std::sort(added.begin(), added.end());
  for (const entity_t e : added) {
    if (!world.is_alive(e) || !world.entity(e).has(tracker.component) || tracker.present.contains(e)) continue;
    tracker.present.insert(e);
    AppendChange(world, state, tracker, e, EntryKind::Added, nullptr);
  }
  tracker.added.clear();
}

// Compares the value encoded in `scratch` with what was last reported for the entity
// and records it when the bytes differ (or the entity is new to the tracker).
void RecordIfDifferent(const kecs::world& world, State& state, Tracker& tracker, entity_t entity) {
  const std::vector<std::uint8_t>& now = state.scratch.bytes;
  auto [at, inserted] = tracker.last_bytes.try_emplace(entity);
  if (!inserted && at->second.size() == now.size() &&
      (now.empty() || std::memcmp(at->second.data(), now.data(), now.size()) == 0)) {
    return;
  }
  at->second.assign(now.begin(), now.end());
  AppendChange(world, state, tracker, entity, inserted ? EntryKind::Added : EntryKind::Changed,
               tracker.tag ? nullptr : &state.scratch);
}

void ScanData(const kecs::world& world, State& state, Tracker& tracker) {
  kecs::iter it = tracker.query.iterate();
  while (it.next()) {
    if (!it.changed()) continue;
    const auto* values = static_cast<const std::uint8_t*>(it.field_ptr(0));
    for (std::int32_t row = 0; row < it.count(); ++row) {
      const entity_t e = it.entity_id(row);
      state.scratch.Clear();
      EncodeValue(tracker.codec, values + static_cast<std::size_t>(row) * tracker.size, state.scratch);
      RecordIfDifferent(world, state, tracker, e);
    }
  }
}

// One value per component, encoded at every run and compared like a row; its removal
// is queued by the remove observer, as for any other holder.
void ScanSingleton(const kecs::world& world, State& state, Tracker& tracker) {
  const entity_t c = tracker.component;
  if (!world.is_alive(c) || !world.entity(c).has(c)) return;
  state.scratch.Clear();
  if (!tracker.tag) EncodeValue(tracker.codec, world.singleton_get(c), state.scratch);
  RecordIfDifferent(world, state, tracker, c);
}

void SortChanges(State& state) {
  state.order.clear();
  state.order.reserve(state.changes.size());
  for (std::size_t i = 0; i < state.changes.size(); ++i) {
    const StateEntry& r = state.changes[i].record;
    state.order.push_back(SortKey{r.hi, r.lo, r.key, r.kind, static_cast<std::uint32_t>(i)});
  }
  // Ties arise only when two entities share one identity; the index keeps them fixed.
  std::sort(state.order.begin(), state.order.end(), [](const SortKey& a, const SortKey& b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    if (a.key != b.key) return a.key < b.key;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.index < b.index;
  });
}

void Deliver(State& state) {
  state.deltas.resize(state.subscribers.size());
  // The subscriber list cannot change shape while we walk it: Unsubscribe only marks.
  state.delivering = true;
  for (std::size_t i = 0; i < state.subscribers.size(); ++i) {
    TickDelta& delta = state.deltas[i];
    delta.tick = state.tick;
    delta.records.clear();
    for (const SortKey& sort_key : state.order) {
      Change& change = state.changes[sort_key.index];
      const Tracker& tracker = *change.tracker;
      if (!state.subscribers[i].Wants(tracker)) continue;
      StateEntry& out = delta.records.emplace_back();
      out.hi = change.record.hi;
      out.lo = change.record.lo;
      out.key = change.record.key;
      out.component = change.record.component;
      out.kind = change.record.kind;
      if (static_cast<std::int64_t>(i) == tracker.last_wanted) {
        out.bytes = std::move(change.record.bytes);
      } else if (!change.record.bytes.empty()) {
        out.bytes = state.TakeBytes();
        out.bytes.assign(change.record.bytes.begin(), change.record.bytes.end());
      }
    }
    if (state.subscribers[i].removed) continue;
    state.subscribers[i].callback(state.deltas[i]);
  }
  state.delivering = false;
  for (Subscriber& joining : state.joining) state.subscribers.push_back(std::move(joining));
  state.joining.clear();
}

void Capture(const kecs::world& world) {
  const std::shared_ptr<State> state = StateOf(world);
  if (state == nullptr) return;
  ++state->tick;
  MakeTrackers(world, state);
  RecycleLastRun(*state);
  // Subscribers removed since the last run leave now, so `last_wanted` indexes match.
  DropRemovedSubscribers(*state);
  ComputeInterest(*state);
  TakeRemovals(*state);
  for (const std::unique_ptr<Tracker>& tracker : state->trackers) {
    if (tracker->last_wanted < 0) {
      tracker->added.clear();
      continue;
    }
    if (tracker->singleton) {
      ScanSingleton(world, *state, *tracker);
    } else if (tracker->tag) {
      ScanTag(world, *state, *tracker);
    } else {
      ScanData(world, *state, *tracker);
    }
  }
  SortChanges(*state);
  Deliver(*state);
}

void QueueComponents(const std::shared_ptr<State>& state, kecs::iter& it) {
  while (it.next()) {
    for (std::int32_t row = 0; row < it.count(); ++row) state->pending.push_back(it.entity_id(row));
  }
}

}  // namespace

Delta::Delta(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Delta>();
  ecs::RegisterTraits(world);

  ecs::AddTrait<ecs::trait::Derived>(world.component<DeltaStream>().add_trait(kecs::Singleton));
  auto state = std::make_shared<State>();
  world.set(DeltaStream{state});

  for (const entity_t trait : {world.id<ecs::trait::Persistent>(), world.id<ecs::trait::Replicated>()}) {
    world.observer_builder()
        .with(kecs::Component)
        .filter()
        .with(trait)
        .event(kecs::OnAdd)
        .yield_existing()
        .run([state](kecs::iter& it) { QueueComponents(state, it); });
  }

  const kecs::entity system = ecs::SystemKind<ecs::phase::Replicate>(world.system_builder("CaptureDelta"))
                                  .immediate()
                                  .run([](kecs::iter& it) {
                                    Capture(it.world());
                                    while (it.next()) {
                                    }
                                  });
  ecs::SystemReadsAll(system);
  ecs::SystemWrites<DeltaStream>(system);
}

SubscriptionId Subscribe(const kecs::world& world, StateSelection selection, DeltaCallback callback) {
  const std::shared_ptr<State> state = StateOf(world);
  if (state == nullptr) {
    KEMLIN_LOG_ERROR("serialize: cannot subscribe, the world has no delta stream");
    return 0;
  }
  if (!callback) {
    KEMLIN_LOG_ERROR("serialize: cannot subscribe an empty callback to the delta stream");
    return 0;
  }
  const SubscriptionId id = state->next_subscription++;
  Subscriber subscriber{id, selection, std::move(callback), false};
  if (state->delivering) {
    state->joining.push_back(std::move(subscriber));
  } else {
    state->subscribers.push_back(std::move(subscriber));
  }
  return id;
}

bool Unsubscribe(const kecs::world& world, SubscriptionId id) {
  const std::shared_ptr<State> state = StateOf(world);
  if (state == nullptr || id == 0) return false;
  if (const auto joining = std::find_if(state->joining.begin(), state->joining.end(),
                                        [id](const Subscriber& s) { return s.id == id; });
      joining != state->joining.end()) {
    state->joining.erase(joining);
    return true;
  }
  for (Subscriber& subscriber : state->subscribers) {
    if (subscriber.id != id || subscriber.removed) continue;
    subscriber.removed = true;
    // The callback may be running right now: it is released with its entry at the next run.
    if (!state->delivering) subscriber.callback = nullptr;
    return true;
  }
  return false;
}

}  // namespace kemlin::serialize
