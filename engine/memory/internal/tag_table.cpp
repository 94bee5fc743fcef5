#include "engine/memory/internal/tag_table.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace kemlin::memory::internal {
namespace {

// ---------------------------------------------------------------------------------------
// Block table. Every allocation and free goes through here, so it must not share a cache
// line or a lock between threads: a map under shard locks moved its lines between cores on
// every call. Instead each 16-byte granule of the address space has one 32-bit entry in a
// three-level radix table; a block's entry is written only by whoever holds the block, so
// plain stores suffice. Entries hold the tag and sizes below 512 KiB; larger sizes, odd
// addresses and addresses above 48 bits (all rare) go to a locked side map.

constexpr std::uint32_t kPresent = 1;
constexpr std::uint32_t kTagShift = 1;
constexpr std::uint32_t kTagMask = kMaxTags - 1;  // 12 bits
constexpr std::uint32_t kSizeShift = 13;
constexpr std::uint64_t kLargeSize = (1u << (32 - kSizeShift)) - 1;  // "see the side map"
static_assert(kMaxTags == 4096);

constexpr unsigned kLeafBits = 12;  // granules per leaf: 64 KiB of addresses, 16 KiB of entries
constexpr unsigned kMiddleBits = 20;
constexpr unsigned kTopBits = 48 - 4 - kLeafBits - kMiddleBits;

using Leaf = std::atomic<std::uint32_t>;
using Middle = std::atomic<Leaf*>;

struct Entry {
  Tag tag;
  std::uint64_t size;
};

struct SideMap {
  std::mutex mutex;
  absl::flat_hash_map<std::uint64_t, Entry> blocks;
};

// Constant-initialized (no guard on the hot path) and trivially destroyed, so blocks
// freed by static destructors after main returns still find it.
constinit std::array<std::atomic<Middle*>, std::size_t{1} << kTopBits> g_top{};

struct BlockTable {
  SideMap side;
};

// Never destroyed, for the same reason.
BlockTable& Blocks() {
  static BlockTable* table = new BlockTable();
  return *table;
}

// Middle nodes are 8 MiB; the C library maps a zeroed block that large straight from the
// system, so only the pages that lead to leaves in use take memory. (Taken from the heap,
// not mapped here, so the leak checker sees the leaves they point to.)
Middle* MakeMiddle() {
  void* nodes = std::calloc(std::size_t{1} << kMiddleBits, sizeof(Middle));
  if (nodes == nullptr) throw std::bad_alloc();
  return static_cast<Middle*>(nodes);
}

template <typename T, typename Make, typename Drop>
T* Ensure(std::atomic<T*>& slot, Make make, Drop drop) {
  T* node = slot.load(std::memory_order_acquire);
  if (node != nullptr) return node;
  T* made = make();
  if (slot.compare_exchange_strong(node, made, std::memory_order_acq_rel)) return made;
  drop(made);  // another thread made it first
  return node;
}

bool InRadix(std::uint64_t address) { return (address >> 48) == 0 && (address & 15) == 0; }

[[gnu::noinline]] Leaf* MakeEntry(std::uint64_t address) {
  const std::uint64_t granule = address >> 4;
  std::atomic<Middle*>& top = g_top[granule >> (kLeafBits + kMiddleBits)];
  Middle* middle =
      Ensure(top, &MakeMiddle, [](Middle* m) { std::free(m); });
  Middle& leaf_slot = middle[(granule >> kLeafBits) & ((std::uint64_t{1} << kMiddleBits) - 1)];
  Leaf* leaf = Ensure(
      leaf_slot,
      [] {
        void* entries = std::calloc(std::size_t{1} << kLeafBits, sizeof(Leaf));
        if (entries == nullptr) throw std::bad_alloc();
        return static_cast<Leaf*>(entries);
      },
      [](Leaf* l) { std::free(l); });
  return &leaf[granule & ((std::uint64_t{1} << kLeafBits) - 1)];
}

// The leaf this thread used last. Leaves are never freed, so the pointer stays good; a
// hit replaces the walk's chain of three dependent loads, which the profile showed as
// most of the table's cost, with one.
struct LeafCache {
  std::uint64_t key = ~std::uint64_t{0};
  Leaf* leaf = nullptr;
};
thread_local LeafCache t_leaf;

// The entry of an address, made on demand when `make` is set (null otherwise if absent).
inline Leaf* EntryOf(std::uint64_t address, bool make) {
  const std::uint64_t granule = address >> 4;
  const std::uint64_t key = granule >> kLeafBits;
  const std::uint64_t slot = granule & ((std::uint64_t{1} << kLeafBits) - 1);
  LeafCache& cache = t_leaf;
  if (cache.key == key) return &cache.leaf[slot];
  Middle* middle = g_top[granule >> (kLeafBits + kMiddleBits)].load(std::memory_order_acquire);
  if (middle != nullptr) {
    Leaf* leaf = middle[key & ((std::uint64_t{1} << kMiddleBits) - 1)].load(std::memory_order_acquire);
    if (leaf != nullptr) {
      cache = LeafCache{key, leaf};
      return &leaf[slot];
    }
  }
  return make ? MakeEntry(address) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Tag counters: one set per thread, written only by its thread (a load and a store, no
// locked instruction, no shared line) and summed when read. A thread that ends folds its
// set into `retired`; updates from a thread whose set is already gone (thread-local
// destructors running late) go to the shared `late` counters.

constexpr std::uint32_t kChunkTags = 256;
constexpr std::uint32_t kChunks = kMaxTags / kChunkTags;

struct ThreadCounters {
  // The first chunk lives here, so the tags the hooks use need no chunk lookup.
  std::array<std::atomic<std::int64_t>, kChunkTags> first{};
  std::array<std::atomic<std::atomic<std::int64_t>*>, kChunks> chunks{};
  ThreadCounters() { chunks[0].store(first.data(), std::memory_order_relaxed); }
  ThreadCounters* next = nullptr;
  ThreadCounters* prev = nullptr;
};

struct TagTable {
  TagTable() {
    names.emplace_back("unowned");
    index.emplace("unowned", kUnownedTag);
  }
  std::mutex names_mutex;
  std::vector<std::string> names;
  std::map<std::string, Tag, std::less<>> index;

  std::mutex threads_mutex;  // the thread list and `retired`; never taken by an update
  ThreadCounters* threads = nullptr;
  std::array<std::int64_t, kMaxTags> retired{};
  std::array<std::atomic<std::int64_t>, kMaxTags> late{};
};

TagTable& Table() {
  static TagTable* table = new TagTable();
  return *table;
}

std::atomic<bool> g_tracking{false};
thread_local Tag t_current_tag = kUnownedTag;
thread_local ThreadCounters* t_counters = nullptr;
thread_local bool t_counters_gone = false;

void RetireThread(ThreadCounters* counters) {
  TagTable& table = Table();
  {
    std::lock_guard lock(table.threads_mutex);
    for (std::uint32_t c = 0; c < kChunks; ++c) {
      std::atomic<std::int64_t>* chunk = counters->chunks[c].load(std::memory_order_relaxed);
      if (chunk == nullptr) continue;
      for (std::uint32_t i = 0; i < kChunkTags; ++i)
        table.retired[c * kChunkTags + i] += chunk[i].load(std::memory_order_relaxed);
    }
    if (counters->prev) counters->prev->next = counters->next;
    else table.threads = counters->next;
    if (counters->next) counters->next->prev = counters->prev;
  }
  for (std::uint32_t c = 1; c < kChunks; ++c) delete[] counters->chunks[c].load(std::memory_order_relaxed);
  delete counters;
}

struct ThreadRetirer {
  ~ThreadRetirer() {
    ThreadCounters* counters = t_counters;
    t_counters = nullptr;
    t_counters_gone = true;
    if (counters) RetireThread(counters);
  }
};

ThreadCounters* RegisterThread() {
  if (t_counters_gone) return nullptr;
  static thread_local ThreadRetirer retirer;
  (void)retirer;
  auto* counters = new ThreadCounters();
  TagTable& table = Table();
  std::lock_guard lock(table.threads_mutex);
  counters->next = table.threads;
  if (table.threads) table.threads->prev = counters;
  table.threads = counters;
  t_counters = counters;
  return counters;
}

[[gnu::noinline]] void AddBytesSlow(Tag tag, std::int64_t delta) {
  ThreadCounters* counters = t_counters;
  if (counters == nullptr) counters = RegisterThread();
  if (counters == nullptr) {
    Table().late[tag].fetch_add(delta, std::memory_order_relaxed);
    return;
  }
  std::atomic<std::atomic<std::int64_t>*>& slot = counters->chunks[tag / kChunkTags];
  std::atomic<std::int64_t>* chunk = slot.load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = new std::atomic<std::int64_t>[kChunkTags]();
    slot.store(chunk, std::memory_order_release);  // readers load it under threads_mutex
  }
  std::atomic<std::int64_t>& counter = chunk[tag % kChunkTags];
  counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

inline void AddBytes(Tag tag, std::int64_t delta) {
  ThreadCounters* counters = t_counters;
  if (counters == nullptr || tag >= kChunkTags) return AddBytesSlow(tag, delta);
  std::atomic<std::int64_t>& counter = counters->first[tag];
  counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// Every tag's bytes; exact at a quiet point. While threads allocate and free, a sum may
// catch a free before the allocation it undoes and dip below zero, which reads as zero.
std::vector<std::int64_t> SumTags(std::size_t count) {
  TagTable& table = Table();
  std::vector<std::int64_t> sums(count, 0);
  std::lock_guard lock(table.threads_mutex);
  for (std::size_t tag = 0; tag < count; ++tag)
    sums[tag] = table.retired[tag] + table.late[tag].load(std::memory_order_relaxed);
  for (ThreadCounters* counters = table.threads; counters; counters = counters->next) {
    for (std::uint32_t c = 0; c < kChunks && c * kChunkTags < count; ++c) {
      std::atomic<std::int64_t>* chunk = counters->chunks[c].load(std::memory_order_acquire);
      if (chunk == nullptr) continue;
      for (std::uint32_t i = 0; i < kChunkTags && c * kChunkTags + i < count; ++i)
        sums[c * kChunkTags + i] += chunk[i].load(std::memory_order_relaxed);
    }
  }
  return sums;
}

}  // namespace

namespace {

// Takes what the side map holds for an address, if anything.
[[gnu::noinline]] bool TakeFromSide(std::uint64_t address, TakenAllocation& taken) {
  SideMap& side = Blocks().side;
  std::lock_guard lock(side.mutex);
  const auto it = side.blocks.find(address);
  if (it == side.blocks.end()) return false;
  taken = TakenAllocation{it->second.tag, it->second.size, true};
  side.blocks.erase(it);
  return true;
}

// Empties an entry, returning what it held; the caller holds the block.
inline TakenAllocation TakeEntry(std::uint64_t address, Leaf* entry) {
  TakenAllocation taken;
  if (entry != nullptr) {
    const std::uint32_t bits = entry->load(std::memory_order_relaxed);
    if ((bits & kPresent) == 0) return {};
    entry->store(0, std::memory_order_relaxed);
    taken = TakenAllocation{(bits >> kTagShift) & kTagMask, bits >> kSizeShift, true};
    if (taken.size != kLargeSize) return taken;
  }
  if (!TakeFromSide(address, taken)) return {};
  return taken;
}

}  // namespace

namespace {

// Any address, any size, an address recorded again: the entry (if the address has one)
// and the side map together.
[[gnu::noinline]] void RecordSlow(std::uint64_t address, Tag tag, std::uint64_t size) {
  Leaf* entry = InRadix(address) ? EntryOf(address, true) : nullptr;
  // Recording an address again replaces what it held.
  const TakenAllocation old = TakeEntry(address, entry);
  if (old.found) AddBytes(old.tag, -static_cast<std::int64_t>(old.size));
  if (entry == nullptr || size >= kLargeSize) {
    SideMap& side = Blocks().side;
    std::lock_guard lock(side.mutex);
    side.blocks.insert_or_assign(address, Entry{tag, size});
  }
  if (entry != nullptr) {
    const std::uint64_t inline_size = std::min<std::uint64_t>(size, kLargeSize);
    entry->store(kPresent | (tag << kTagShift) | static_cast<std::uint32_t>(inline_size << kSizeShift),
                 std::memory_order_relaxed);
  }
  AddBytes(tag, static_cast<std::int64_t>(size));
}

[[gnu::noinline]] TakenAllocation TakeSlow(std::uint64_t address) {
  const TakenAllocation taken = TakeEntry(address, InRadix(address) ? EntryOf(address, false) : nullptr);
  if (taken.found) AddBytes(taken.tag, -static_cast<std::int64_t>(taken.size));
  return taken;
}

// The usual free: an aligned address whose entry holds a small block. False sends the
// caller to TakeSlow.
inline bool TakeFast(std::uint64_t address, TakenAllocation& taken) {
  if (!InRadix(address)) return false;
  Leaf* entry = EntryOf(address, false);
  if (entry == nullptr) return false;
  const std::uint32_t bits = entry->load(std::memory_order_relaxed);
  if ((bits & kPresent) == 0) {
    taken = {};
    return true;
  }
  const std::uint64_t size = bits >> kSizeShift;
  if (size == kLargeSize) return false;
  entry->store(0, std::memory_order_relaxed);
  taken = TakenAllocation{(bits >> kTagShift) & kTagMask, size, true};
  AddBytes(taken.tag, -static_cast<std::int64_t>(size));
  return true;
}

}  // namespace

void RecordAllocation(std::uint64_t address, Tag tag, std::uint64_t size) {
  if (tag >= kMaxTags) tag = kUnownedTag;
  if (InRadix(address) && size < kLargeSize) [[likely]] {
    Leaf* entry = EntryOf(address, true);
    if (entry->load(std::memory_order_relaxed) == 0) [[likely]] {
      entry->store(kPresent | (tag << kTagShift) | static_cast<std::uint32_t>(size << kSizeShift),
                   std::memory_order_relaxed);
      AddBytes(tag, static_cast<std::int64_t>(size));
      return;
    }
  }
  RecordSlow(address, tag, size);
}

TakenAllocation TakeAllocation(std::uint64_t address) {
  if (address == 0) return {};
  TakenAllocation taken;
  if (TakeFast(address, taken)) return taken;
  return TakeSlow(address);
}

void ForgetAllocation(std::uint64_t address) {
  if (address == 0) return;
  TakenAllocation taken;
  if (!TakeFast(address, taken)) TakeSlow(address);
}

std::uint64_t TagBytes(Tag tag) {
  if (tag >= kMaxTags) return 0;
  const std::int64_t bytes = SumTags(tag + 1)[tag];
  return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

void SetTracking(bool on) { g_tracking.store(on, std::memory_order_release); }

}  // namespace kemlin::memory::internal

namespace kemlin::memory {

Tag InternTag(std::string_view name) {
  internal::TagTable& table = internal::Table();
  std::lock_guard lock(table.names_mutex);
  if (const auto it = table.index.find(name); it != table.index.end()) return it->second;
  if (table.names.size() >= kMaxTags) return kUnownedTag;
  const Tag tag = static_cast<Tag>(table.names.size());
  table.names.emplace_back(name);
  table.index.emplace(std::string(name), tag);
  return tag;
}

Tag CurrentTag() { return internal::t_current_tag; }
void SetCurrentTag(Tag tag) { internal::t_current_tag = tag; }

std::atomic<HeapBytesFunction>& HeapBytesHook() {
  static std::atomic<HeapBytesFunction> hook{nullptr};
  return hook;
}

bool TrackingEnabled() { return internal::g_tracking.load(std::memory_order_acquire); }

std::vector<SnapshotRow> TakeMemorySnapshot() {
  std::vector<SnapshotRow> rows;
  if (!TrackingEnabled()) return rows;
  internal::TagTable& table = internal::Table();
  {
    std::lock_guard lock(table.names_mutex);
    const std::vector<std::int64_t> sums = internal::SumTags(table.names.size());
    for (std::size_t tag = 0; tag < table.names.size(); ++tag) {
      if (sums[tag] > 0) rows.push_back(SnapshotRow{table.names[tag], static_cast<std::uint64_t>(sums[tag])});
    }
  }
  std::sort(rows.begin(), rows.end(), [](const SnapshotRow& a, const SnapshotRow& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.name < b.name;
  });
  return rows;
}

}  // namespace kemlin::memory
