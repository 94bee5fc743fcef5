#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/internal/snapshot_rows.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

namespace kemlin::serialize {

std::vector<SnapshotComponent> ListSnapshotComponents(const StateWorld& world,
                                                      StateSelection selection) {
  std::vector<SnapshotComponent> listed;
  for (const WorldComponent& component : world.StateComponents()) {
    if (!selection.SelectsComponent(component.persistent, component.scope)) continue;
    SnapshotComponent entry;
    entry.id = component.id;
    entry.key = KeyOfText(component.name);
    entry.size = component.size;
    if (component.size != 0) entry.codec = world.CompileCodec(component.id, true);
    entry.singleton = component.singleton;
    entry.identity = component.identity;
    listed.push_back(std::move(entry));
  }
  std::sort(listed.begin(), listed.end(), [](const SnapshotComponent& a, const SnapshotComponent& b) {
    return a.key != b.key ? a.key < b.key : a.id < b.id;
  });
  return listed;
}

namespace {

// The encoded value of one entry, as the component's codec gives it.
class EntryEncoder {
 public:
  explicit EntryEncoder(const SnapshotComponent& component)
      : component_(component), copy_size_(ByteCopySize(component.codec)) {
    if (copy_size_ && component.codec.steps.size() == 1) {
      span_offset_ = component.codec.steps[0].offset;
      span_size_ = component.codec.steps[0].size;
      one_span_ = true;
    }
  }

  void Encode(const void* value, EntryBytes& out) {
    if (component_.size == 0 || value == nullptr) return;
    // Most exact codecs are one run of bytes (adjacent members are one step): one copy into
    // the fresh entry, without zeroing its bytes first or walking the steps.
    if (one_span_) {
      out.assign(static_cast<const std::uint8_t*>(value) + span_offset_, span_size_);
      return;
    }
    // An exact codec only copies bytes: straight into the entry, no bit writer between.
    if (copy_size_) {
      out.resize(*copy_size_);
      CopyOutValue(component_.codec, value, out.data());
      return;
    }
    writer_.Clear();
    EncodeValue(component_.codec, value, writer_);
    out.assign(writer_.bytes.data(), writer_.bytes.size());
  }

 private:
  const SnapshotComponent& component_;
  std::optional<std::size_t> copy_size_;
  bool one_span_ = false;
  std::size_t span_offset_ = 0;
  std::size_t span_size_ = 0;
  BitWriter writer_;
};

// Where one entry of a run comes from, placed by its entity key before any entry is made.
struct Placed {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  const void* source = nullptr;  // the value (component runs) or the StateChunk (chunk runs)
};

}  // namespace

Snapshot SaveSnapshot(const StateWorld& world, StateSelection selection) {
  Snapshot snapshot;
  snapshot.tick = world.Tick();
  snapshot.origin = world.Origin();
  const std::vector<SnapshotComponent> components = ListSnapshotComponents(world, selection);
  const std::vector<BlockState> blocks = world.CollectBlocks(selection);
  std::vector<std::uint64_t> run_keys;
  for (const SnapshotComponent& component : components) run_keys.push_back(component.key);
  for (const BlockState& block : blocks) run_keys.push_back(block.key);

  // The rows' blocks first, so every buffer below is sized once: a save allocates its large
  // buffers fresh, and growing them would fault their pages in again and again.
  std::vector<std::vector<RowBlock>> rows(components.size());
  std::size_t total = 0;
  for (std::size_t c = 0; c < components.size(); ++c) {
    if (components[c].singleton) {
      ++total;
      continue;
    }
    world.EachRowBlock(components[c].id, [&](const RowBlock& block) {
      rows[c].push_back(block);
      total += block.count;
    });
  }
  for (const BlockState& block : blocks) total += block.chunks.size();

  // One run per component and per block, each in entity-key order: a component whose
  // tables already give their rows in key order (the usual case: entities made in identity
  // order) is read straight from its columns; any other run is first placed by key and
  // sorted. The runs are merged into file order and only then are entries made, once each
  // and in place, so no full entry is ever sorted or moved.
  struct Run {
    std::size_t index = 0;                          // components first, then blocks
    const std::vector<RowBlock>* blocks = nullptr;  // read in place
    std::size_t block = 0;
    std::size_t row = 0;
    std::size_t at = 0;  // or its placed items [at, end)
    std::size_t end = 0;
    std::uint64_t hi = 0;  // the current item
    std::uint64_t lo = 0;
    const void* source = nullptr;
  };
  auto in_key_order = [&](std::size_t c) {
    bool first = true;
    EntityKey last{};
    for (const RowBlock& block : rows[c]) {
      for (std::size_t row = 0; row < block.count; ++row) {
        const EntityKey key = RowKey(components[c], block, row);
        if (!first && std::tie(key.hi, key.lo) < std::tie(last.hi, last.lo)) return false;
        first = false;
        last = key;
      }
    }
    return true;
  };
  std::vector<bool> straight(components.size());
  for (std::size_t c = 0; c < components.size(); ++c) {
    straight[c] = !components[c].singleton && in_key_order(c);
    if (straight[c]) {
      for (const RowBlock& block : rows[c]) total -= block.count;
    }
  }
  std::vector<Placed> placed;
  placed.reserve(total);
  std::vector<Run> runs;
  auto by_entity_key = [](const Placed& a, const Placed& b) {
    return std::tie(a.hi, a.lo) < std::tie(b.hi, b.lo);
  };
  for (std::size_t c = 0; c < components.size(); ++c) {
    const SnapshotComponent& component = components[c];
    Run run;
    run.index = c;
    if (straight[c]) {
      run.blocks = &rows[c];
      runs.push_back(run);
      continue;
    }
    run.at = placed.size();
    if (component.singleton) {
      if (const auto value = world.SingletonValue(component.id)) {
        placed.push_back({kSingletonMarker, component.key, *value});
      }
    }
    for (const RowBlock& block : rows[c]) {
      for (std::size_t row = 0; row < block.count; ++row) {
        const EntityKey key = RowKey(component, block, row);
        placed.push_back({key.hi, key.lo, block.values != nullptr ? block.values + row * component.size : nullptr});
      }
    }
    std::stable_sort(placed.begin() + static_cast<std::ptrdiff_t>(run.at), placed.end(), by_entity_key);
    run.end = placed.size();
    runs.push_back(run);
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    Run run;
    run.index = components.size() + b;
    run.at = placed.size();
    for (const StateChunk& chunk : blocks[b].chunks) {  // sorted by chunk key
      placed.push_back({kChunkMarker, chunk.key, &chunk});
    }
    run.end = placed.size();
    runs.push_back(run);
  }
  // Loads the run's next item; false when it has none left.
  auto advance = [&](Run& run) {
    if (run.blocks != nullptr) {
      while (run.block < run.blocks->size() && run.row == (*run.blocks)[run.block].count) {
        ++run.block;
        run.row = 0;
      }
      if (run.block == run.blocks->size()) return false;
      const RowBlock& block = (*run.blocks)[run.block];
      const SnapshotComponent& component = components[run.index];
      const EntityKey key = RowKey(component, block, run.row);
      run.hi = key.hi;
      run.lo = key.lo;
      run.source = block.values != nullptr ? block.values + run.row * component.size : nullptr;
      ++run.row;
      return true;
    }
    if (run.at == run.end) return false;
    const Placed& item = placed[run.at++];
    run.hi = item.hi;
    run.lo = item.lo;
    run.source = item.source;
    return true;
  };

  std::vector<EntryEncoder> encoders;
  encoders.reserve(components.size());
  for (const SnapshotComponent& component : components) encoders.emplace_back(component);
  std::size_t entry_count = 0;
  for (const std::vector<RowBlock>& component_rows : rows) {
    for (const RowBlock& block : component_rows) entry_count += block.count;
  }
  for (const BlockState& block : blocks) entry_count += block.chunks.size();
  snapshot.entries.reserve(entry_count + components.size());
  auto emit = [&](const Run& run) {
    StateEntry& entry = snapshot.entries.emplace_back();
    entry.hi = run.hi;
    entry.lo = run.lo;
    entry.key = run_keys[run.index];
    if (run.index < components.size()) {
      entry.component = components[run.index].id;
      encoders[run.index].Encode(run.source, entry.bytes);
    } else {
      entry.bytes = static_cast<const StateChunk*>(run.source)->bytes;
    }
  };

  // Merge the runs on (hi, lo, key), equal keys in run order.
  struct Head {
    std::uint64_t hi, lo, key, run;
  };
  auto before = [](const Head& a, const Head& b) {
    return std::tie(a.hi, a.lo, a.key, a.run) < std::tie(b.hi, b.lo, b.key, b.run);
  };
  auto after = [&](const Head& a, const Head& b) { return before(b, a); };
  auto head_of = [&](std::size_t r) { return Head{runs[r].hi, runs[r].lo, run_keys[runs[r].index], r}; };
  std::vector<Head> heads;
  std::vector<bool> live(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    live[r] = advance(runs[r]);
    if (live[r]) heads.push_back(head_of(r));
  }
  constexpr std::size_t kScannedRuns = 8;
  if (heads.size() <= kScannedRuns) {
    // A few runs (the usual case): one entity key at a time. The least (hi, lo) among the
    // runs' items, then every run holding it, in (key, run) order, emits all its items of
    // that entity key: the same order as comparing whole heads for every entry, with two
    // words compared per run and entity instead of four per run and entry.
    std::vector<std::size_t> order;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (live[r]) order.push_back(r);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return run_keys[runs[a].index] < run_keys[runs[b].index]; });
    while (!order.empty()) {
      std::uint64_t hi = runs[order[0]].hi;
      std::uint64_t lo = runs[order[0]].lo;
      for (std::size_t o = 1; o < order.size(); ++o) {
        const Run& run = runs[order[o]];
        if (run.hi < hi || (run.hi == hi && run.lo < lo)) {
          hi = run.hi;
          lo = run.lo;
        }
      }
      bool ended = false;
      for (const std::size_t r : order) {
        Run& run = runs[r];
        while (run.hi == hi && run.lo == lo) {
          emit(run);
          if (!advance(run)) {
            live[r] = false;
            ended = true;
            break;
          }
        }
      }
      if (ended) {
        std::erase_if(order, [&](std::size_t r) { return !live[r]; });
      }
    }
    return snapshot;
  }
  std::make_heap(heads.begin(), heads.end(), after);
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), after);
    Run& run = runs[heads.back().run];
    emit(run);
    if (!advance(run)) {
      heads.pop_back();
    } else {
      heads.back() = head_of(heads.back().run);
      std::push_heap(heads.begin(), heads.end(), after);
    }
  }
  return snapshot;
}

}  // namespace kemlin::serialize
