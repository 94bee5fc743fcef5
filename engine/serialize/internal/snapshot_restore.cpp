#include "engine/log/api/log.h"
#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/internal/snapshot_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>

#include <absl/container/flat_hash_map.h>

namespace kemlin::serialize {
namespace {

// Which entities a snapshot holds and which values each of them has: the entities in
// (hi, lo) order, each with its run of keys. The world is walked a table at a time and
// tables mostly hold their entities in key order, so a lookup starts from the last answer
// and gallops forward: the walk reads the index front to back instead of probing a hash
// map at random for every row.
class SnapshotIndex {
 public:
  explicit SnapshotIndex(const std::vector<StateEntry>& entries) {
    // Saved snapshots are sorted already: one pass builds the runs and notices when they
    // are not; a file in any other order is sorted by index first.
    keys_.reserve(entries.size());
    sorted_ = true;
    for (std::size_t i = 0; i < entries.size() && sorted_; ++i) {
      const StateEntry& entry = entries[i];
      if (!runs_.empty()) {
        const Run& last = runs_.back();
        if (std::tie(entry.hi, entry.lo, entry.key) < std::tie(last.hi, last.lo, keys_.back())) {
          sorted_ = false;
          break;
        }
        if (entry.hi == last.hi && entry.lo == last.lo) {
          keys_.push_back(entry.key);
          ++runs_.back().end;
          continue;
        }
      }
      runs_.push_back({entry.hi, entry.lo, keys_.size(), keys_.size() + 1});
      keys_.push_back(entry.key);
    }
    if (sorted_) return;
    keys_.clear();
    runs_.clear();
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const StateEntry& x = entries[a];
      const StateEntry& y = entries[b];
      return std::tie(x.hi, x.lo, x.key) < std::tie(y.hi, y.lo, y.key);
    });
    for (std::size_t i = 0; i < order.size();) {
      const StateEntry& first = entries[order[i]];
      const std::size_t begin = i;
      while (i < order.size() && entries[order[i]].hi == first.hi && entries[order[i]].lo == first.lo) {
        keys_.push_back(entries[order[i]].key);
        ++i;
      }
      runs_.push_back({first.hi, first.lo, begin, i});
    }
  }

  // The entries were in (hi, lo, key) order: then the runs follow them one by one.
  bool Sorted() const { return sorted_; }
  std::size_t RunCount() const { return runs_.size(); }
  EntityKey RunKey(std::size_t run) const { return {runs_[run].hi, runs_[run].lo}; }

  bool HasEntity(EntityKey key) { return Find(key) != nullptr; }

  bool HasValue(EntityKey key, std::uint64_t component_key) {
    const Run* run = Find(key);
    if (run == nullptr) return false;
    const auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(run->begin);
    const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(run->end);
    return std::binary_search(begin, end, component_key);
  }

 private:
  struct Run {
    std::uint64_t hi, lo;
    std::size_t begin, end;  // its keys in keys_
  };
  static bool Before(const Run& run, EntityKey key) { return std::tie(run.hi, run.lo) < std::tie(key.hi, key.lo); }

  // The first run not before the key is searched in [low, high): every run before `low`
  // is before the key and the run at `high` (when there is one) is not.
  const Run* Find(EntityKey key) {
    const std::size_t n = runs_.size();
    if (n == 0) return nullptr;
    const std::size_t f = std::min(finger_, n - 1);
    // A table walked in key order asks for the last answer again or for the run after it.
    if (runs_[f].hi == key.hi && runs_[f].lo == key.lo) {
      finger_ = f;
      return &runs_[f];
    }
    if (f + 1 < n && runs_[f + 1].hi == key.hi && runs_[f + 1].lo == key.lo) {
      finger_ = f + 1;
      return &runs_[f + 1];
    }
    std::size_t low = 0;
    std::size_t high = 0;
    if (Before(runs_[f], key)) {
      low = f + 1;
      std::size_t probe = low;
      for (std::size_t step = 1; probe < n && Before(runs_[probe], key); step *= 2) {
        low = probe + 1;
        probe = low + step;
      }
      high = std::min(probe, n);
    } else if (f == 0 || Before(runs_[f - 1], key)) {
      low = high = f;
    } else {
      high = f - 1;
    }
    const auto at = std::partition_point(runs_.begin() + static_cast<std::ptrdiff_t>(low),
                                         runs_.begin() + static_cast<std::ptrdiff_t>(high),
                                         [&](const Run& run) { return Before(run, key); });
    finger_ = static_cast<std::size_t>(at - runs_.begin());
    if (at == runs_.end() || at->hi != key.hi || at->lo != key.lo) return nullptr;
    return &*at;
  }

  std::vector<std::uint64_t> keys_;
  std::vector<Run> runs_;
  std::size_t finger_ = 0;
  bool sorted_ = true;
};

// Raw ids only mean something in the world and process that wrote them, and only in the
// range the ECS library hands to user entities.
bool RawIdRestorable(std::uint64_t id) {
  return id < (std::uint64_t{1} << 48) && static_cast<std::uint32_t>(id) >= kFirstUserEntityIndex;
}

// Whether the entity carries exactly this identity. `read`, when given, receives where its
// identity value was read (only through `identity_component`).
bool Carries(const StateWorld& world, std::uint64_t identity_component, std::uint64_t entity, StableIdWords id,
             const void** read = nullptr) {
  if (identity_component != 0) {
    const void* value = world.Get(entity, identity_component);
    if (read != nullptr) *read = value;
    if (value == nullptr) return false;
    StableIdWords carried;
    std::memcpy(&carried, value, sizeof carried);
    return carried.hi == id.hi && carried.lo == id.lo;
  }
  const std::optional<StableIdWords> carried = world.StableIdOf(entity);
  return carried && carried->hi == id.hi && carried->lo == id.lo;
}

bool IdentityMatchesKey(const std::vector<std::uint8_t>& value, std::uint64_t hi, std::uint64_t lo) {
  StableIdWords decoded;
  if (value.size() != sizeof decoded) return false;
  std::memcpy(&decoded, value.data(), sizeof decoded);
  if (FormOfEntityKey(hi) != EntityKeyForm::StableId) return decoded.hi == 0 && decoded.lo == 0;
  return decoded.hi == hi && decoded.lo == lo;
}

}  // namespace

RestoreCounts RestoreSnapshot(StateWorld& world, const Snapshot& snapshot,
                              StateSelection selection) {
  RestoreCounts counts;
  const std::vector<SnapshotComponent> components = ListSnapshotComponents(world, selection);
  absl::flat_hash_map<std::uint64_t, const SnapshotComponent*> by_key;
  for (const SnapshotComponent& component : components) by_key.emplace(component.key, &component);
  // The component of each entry's key, through a small table by the key's low bits in front
  // of the map (keys are text hashes, so their low bits spread): a restore asks for a few
  // keys over and over, and a map probe per entry cost more than the rest of its lookup.
  struct KnownKey {
    std::uint64_t key = 0;
    const SnapshotComponent* component = nullptr;  // null: slot unused
  };
  constexpr std::size_t kKnownKeys = 64;
  KnownKey known_keys[kKnownKeys];
  const auto component_of = [&](std::uint64_t key) -> const SnapshotComponent* {
    KnownKey& slot = known_keys[key % kKnownKeys];
    if (slot.component != nullptr && slot.key == key) return slot.component;
    const auto found = by_key.find(key);
    if (found == by_key.end()) return nullptr;
    slot = {key, found->second};
    return found->second;
  };
  std::vector<std::optional<std::size_t>> copy_sizes;
  for (const SnapshotComponent& component : components) copy_sizes.push_back(ByteCopySize(component.codec));

  SnapshotIndex saved(snapshot.entries);

  // Decide everything before changing anything: the world is not modified while walked.
  std::vector<std::uint64_t> deletions;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> removals;  // (entity, component)
  for (const SnapshotComponent& component : components) {
    if (component.singleton) {
      if (world.SingletonValue(component.id) &&
          !saved.HasValue({kSingletonMarker, component.key}, component.key)) {
        removals.emplace_back(component.id, component.id);
      }
      continue;
    }
    world.EachRowBlock(component.id, [&](const RowBlock& rows) {
      for (std::size_t row = 0; row < rows.count; ++row) {
        const std::uint64_t entity = rows.entities[row];
        const EntityKey key = RowKey(component, rows, row);
        if (saved.HasValue(key, component.key)) continue;
        if (saved.HasEntity(key) || (key.hi & kEntityMarkerBits) == kEntityMarkerBits) {
          removals.emplace_back(entity, component.id);
        } else {
          deletions.push_back(entity);  // a stable identity the snapshot does not know
        }
      }
    });
  }
  std::sort(deletions.begin(), deletions.end());
  deletions.erase(std::unique(deletions.begin(), deletions.end()), deletions.end());
  for (std::uint64_t entity : deletions) {
    if (!world.IsAlive(entity)) continue;
    world.Delete(entity);
    ++counts.deleted;
  }
  for (const auto& [entity, component] : removals) {
    if (!world.IsAlive(entity) || !world.Has(entity, component)) continue;
    world.Remove(entity, component);
    ++counts.removed;
  }

  // Every identity the entries name, resolved in one batch now that deletions are done.
  // In a sorted snapshot (every saved one) an identity's entries are adjacent and only they
  // give an entity that identity, so a batch answer still holds when its entries come, as
  // long as its entity still carries the identity (checked at use). A file in another
  // order is resolved entry by entry.
  const bool in_order = saved.Sorted();
  std::vector<std::uint64_t> resolved;  // by run of the index, 0 for runs of other forms
  if (in_order) {
    std::vector<StableIdWords> named;
    std::vector<std::size_t> named_runs;
    for (std::size_t run = 0; run < saved.RunCount(); ++run) {
      const EntityKey key = saved.RunKey(run);
      if (FormOfEntityKey(key.hi) != EntityKeyForm::StableId || (key.hi == 0 && key.lo == 0)) continue;
      named.push_back({key.hi, key.lo});
      named_runs.push_back(run);
    }
    std::vector<std::uint64_t> found(named.size());
    world.FindByStableIds(named, found);
    resolved.assign(saved.RunCount(), 0);
    for (std::size_t i = 0; i < named.size(); ++i) resolved[named_runs[i]] = found[i];
    // The identity index grows once for the entities to be made, not as they come.
    world.ExpectNewIdentities(static_cast<std::size_t>(std::count(found.begin(), found.end(), 0)));
  }
  std::size_t run_at = 0;
  std::uint64_t identity_component = 0;  // selected: one read checks an entity's identity
  for (const SnapshotComponent& component : components) {
    if (component.identity) identity_component = component.id;
  }

  // A new entity of a sorted snapshot is made with all its values at once (its entries lie
  // together): the world then places it once instead of moving it for every value. The
  // counts and values are those of making it and setting its values one entry at a time;
  // a run that would not go that simply (a tag, a component twice, an identity value that
  // is not its key's) is left to the entry-by-entry way. Returns where the run ends, or
  // nothing when it was left.
  std::vector<std::uint8_t> run_bytes;
  std::size_t run_used = 0;  // bytes of run_bytes the current run holds
  std::vector<std::size_t> run_offsets;
  std::vector<std::uint64_t> run_components;
  std::vector<const void*> run_values;
  const auto make_run = [&](std::size_t begin, StableIdWords id) -> std::optional<std::size_t> {
    std::size_t end = begin;
    while (end < snapshot.entries.size() && snapshot.entries[end].hi == id.hi && snapshot.entries[end].lo == id.lo) ++end;
    run_used = 0;
    run_offsets.clear();
    run_components.clear();
    std::uint64_t skipped = 0;
    bool known = false;
    for (std::size_t at = begin; at < end; ++at) {
      const StateEntry& entry = snapshot.entries[at];
      const SnapshotComponent* const found = component_of(entry.key);
      if (found == nullptr) {
        ++skipped;
        continue;
      }
      known = true;
      const SnapshotComponent& component = *found;
      if (component.singleton) {
        ++skipped;
        continue;
      }
      if (component.size == 0 ||
          std::find(run_components.begin(), run_components.end(), component.id) != run_components.end()) {
        return std::nullopt;
      }
      const std::optional<std::size_t>& copy_size = copy_sizes[static_cast<std::size_t>(&component - components.data())];
      if (component.identity) {
        // Its value is the one the entity is made with.
        const StableIdWords made = id;
        const bool same = copy_size ? SameCopyEncoding(component.codec, &made, entry.bytes.data(), entry.bytes.size())
                                    : false;
        if (!same) return std::nullopt;
        run_components.push_back(component.id);  // set once, by the making
        run_offsets.push_back(~std::size_t{0});
        continue;
      }
      // Each value starts on the largest fundamental alignment: the component's copy
      // hook reads it as its type.
      constexpr std::size_t kAlign = alignof(std::max_align_t);
      const std::size_t offset = (run_used + kAlign - 1) / kAlign * kAlign;
      // The buffer only grows: a resize per value (a zeroing insert) cost more than the copy.
      if (run_bytes.size() < offset + component.size) {
        run_bytes.resize(std::max(offset + component.size, 2 * run_bytes.size()));
      }
      std::uint8_t* value = run_bytes.data() + offset;
      std::memset(value, 0, component.size);
      run_used = offset + component.size;
      bool complete = true;
      if (copy_size) {
        complete = entry.bytes.size() >= *copy_size;
        if (complete) CopyInValue(component.codec, entry.bytes.data(), value);
      } else {
        BitReader reader(entry.bytes);
        DecodeValue(component.codec, reader, value);
        complete = reader.ok;
      }
      if (!complete) {
        run_used = offset;
        ++skipped;
        continue;
      }
      run_components.push_back(component.id);
      run_offsets.push_back(offset);
    }
    if (!known) {
      counts.skipped += skipped;
      return end;
    }
    // The identity goes with the making, not as a value of its own.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < run_components.size(); ++i) {
      if (run_offsets[i] == ~std::size_t{0}) continue;
      run_components[kept] = run_components[i];
      run_offsets[kept] = run_offsets[i];
      ++kept;
    }
    run_components.resize(kept);
    run_offsets.resize(kept);
    run_values.clear();
    for (std::size_t offset : run_offsets) run_values.push_back(run_bytes.data() + offset);
    const std::uint64_t entity = world.CreateWithValues(id, run_components, run_values);
    if (entity == 0) {
      counts.skipped += end - begin;
      return end;
    }
    ++counts.made;
    counts.set += kept;
    counts.skipped += skipped;
    return end;
  };

  const std::uint64_t origin = world.Origin();
  const std::uint64_t index_limit = world.EntityIndexLimit();
  std::uint64_t unmade_ids = 0;
  std::uint64_t first_unmade = 0;
  bool have_last = false;
  EntityKey last{};
  std::uint64_t last_entity = 0;
  std::size_t run_end = 0;  // past the run of an entity made with its values
  // The current entity's identity value as its check read it, while the world is unchanged.
  const void* identity_value = nullptr;
  std::uint64_t identity_entity = 0;
  BitWriter writer;
  std::vector<std::uint8_t> buffer;
  // Where the chunk entries are, so the blocks are handed just those when they lie
  // together (as a save writes them) rather than every entry scanned again.
  std::size_t chunk_count = 0;
  std::size_t first_chunk = 0;
  std::size_t last_chunk = 0;
  for (std::size_t at = 0; at < snapshot.entries.size(); ++at) {
    const StateEntry& entry = snapshot.entries[at];
    const EntityKeyForm form = FormOfEntityKey(entry.hi);
    if (form == EntityKeyForm::Chunk) {
      if (chunk_count++ == 0) first_chunk = at;
      last_chunk = at;
      continue;
    }
    if (in_order) {
      // Entries follow the runs one by one.
      while (saved.RunKey(run_at).hi != entry.hi || saved.RunKey(run_at).lo != entry.lo) ++run_at;
    }
    const SnapshotComponent* const found = component_of(entry.key);
    if (found == nullptr) {
      ++counts.skipped;
      continue;
    }
    const SnapshotComponent& component = *found;

    std::uint64_t entity = 0;
    if (have_last && last.hi == entry.hi && last.lo == entry.lo) {
      entity = last_entity;
    } else {
      identity_value = nullptr;
      switch (form) {
        case EntityKeyForm::Entity: {
          if (snapshot.origin != origin || !RawIdRestorable(entry.lo)) break;
          // A snapshot of this world holds only ids it made; one past them was edited in,
          // and making it alive would have the world account for every index below it.
          if (static_cast<std::uint32_t>(entry.lo) >= index_limit) {
            if (unmade_ids++ == 0) first_unmade = entry.lo;
            break;
          }
          const std::uint64_t live = world.AliveAtIndex(static_cast<std::uint32_t>(entry.lo));
          if (live == entry.lo) {
            entity = live;
          } else if (live == 0 && world.MakeAlive(entry.lo)) {
            entity = entry.lo;
          }
          break;
        }
        case EntityKeyForm::Singleton:
          if (const auto owner = by_key.find(entry.lo); owner != by_key.end()) {
            entity = owner->second->id;
          }
          break;
        case EntityKeyForm::StableId: {
          // The all-zero identity means none; no save keys an entity by it.
          if (entry.hi == 0 && entry.lo == 0) break;
          const StableIdWords id{entry.hi, entry.lo};
          entity = in_order ? resolved[run_at] : world.FindByStableId(id);
          if (in_order && entity != 0) {
            if (Carries(world, identity_component, entity, id, &identity_value)) {
              identity_entity = entity;
            } else {
              identity_value = nullptr;
              entity = world.FindByStableId(id);
            }
          }
          if (entity == 0 && in_order && identity_component != 0) {
            if (const std::optional<std::size_t> end = make_run(at, id)) {
              run_end = *end;
              break;
            }
          }
          if (entity == 0) {
            entity = world.CreateWithStableId(id);
            if (entity != 0) ++counts.made;
          }
          break;
        }
        case EntityKeyForm::Chunk:
          break;
      }
      if (run_end != 0) {
        // Made with its values; the next entry is past its run.
        at = run_end - 1;
        run_end = 0;
        have_last = false;
        continue;
      }
      if (entity == 0) {
        ++counts.skipped;
        continue;
      }
      have_last = true;
      last = {entry.hi, entry.lo};
      last_entity = entity;
    }

    // A singleton lives only on its own entity; a file that says otherwise is not obeyed.
    if (component.singleton && entity != component.id) {
      ++counts.skipped;
      continue;
    }
    if (component.size == 0) {
      if (!world.Has(entity, component.id)) {
        identity_value = nullptr;  // the world changes: reads before this may have moved
        world.Set(entity, component.id, nullptr);
        ++counts.set;
      }
      continue;
    }
    // A component with data is there exactly when its value is. The identity was read for
    // the check above, and nothing changed the world since: that read serves again.
    const void* current = component.id == identity_component && identity_value != nullptr && entity == identity_entity
                              ? identity_value
                              : world.Get(entity, component.id);
    // An exact codec only copies bytes, so values are compared and read back in place,
    // without encoding the current value into a writer first.
    const std::optional<std::size_t>& copy_size = copy_sizes[static_cast<std::size_t>(&component - components.data())];
    if (current != nullptr) {
      bool same = false;
      if (copy_size) {
        same = SameCopyEncoding(component.codec, current, entry.bytes.data(), entry.bytes.size());
      } else {
        writer.Clear();
        EncodeValue(component.codec, current, writer);
        same = writer.bytes == entry.bytes;
      }
      if (same) continue;
    }
    buffer.assign(component.size, 0);
    if (current != nullptr) std::memcpy(buffer.data(), current, component.size);
    bool complete = true;
    if (copy_size) {
      complete = entry.bytes.size() >= *copy_size;
      if (complete) CopyInValue(component.codec, entry.bytes.data(), buffer.data());
    } else {
      BitReader reader(entry.bytes);
      DecodeValue(component.codec, reader, buffer.data());
      complete = reader.ok;
    }
    // A value cut short would carry zeros (or half a pointer or id) into the world;
    // the world keeps what it had instead.
    if (!complete) {
      ++counts.skipped;
      continue;
    }
    // An entity is found by the identity its entries are keyed by; a file that gives it
    // another one would leave two entities under one identity.
    if (component.identity && !IdentityMatchesKey(buffer, entry.hi, entry.lo)) {
      ++counts.skipped;
      continue;
    }
    identity_value = nullptr;  // the world changes: reads before this may have moved
    world.Set(entity, component.id, buffer.data());
    ++counts.set;
  }

  if (unmade_ids != 0) {
    KEMLIN_LOG_WARNING(
        "snapshot: skipped {} entries keyed by raw entity ids this world never made (the first "
        "{:#x}; its ids stop below index {})",
        unmade_ids, first_unmade, index_limit);
  }

  std::span<const StateEntry> chunk_entries(snapshot.entries);
  if (chunk_count == 0) {
    chunk_entries = {};
  } else if (last_chunk - first_chunk + 1 == chunk_count) {
    chunk_entries = chunk_entries.subspan(first_chunk, chunk_count);
  }
  const BlockRestoreCounts blocks = world.RestoreBlocks(selection, chunk_entries);
  counts.blocks = blocks.blocks;
  counts.skipped += blocks.skipped;
  world.SetTick(snapshot.tick);
  return counts;
}

}  // namespace kemlin::serialize
