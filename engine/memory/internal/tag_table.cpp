#include "engine/memory/internal/tag_table.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>

namespace kemlin::memory::internal {
namespace {

constexpr std::uint32_t kShards = 64;

struct Entry {
  Tag tag;
  std::uint64_t size;
};

struct Shard {
  std::mutex mutex;
  absl::flat_hash_map<std::uint64_t, Entry> blocks;  // no node allocation per block
};

struct TagTable {
  TagTable() {
    names.emplace_back("unowned");
    index.emplace("unowned", kUnownedTag);
  }
  std::array<Shard, kShards> shards;
  std::array<std::atomic<std::uint64_t>, kMaxTags> counters{};
  std::mutex names_mutex;
  std::vector<std::string> names;
  std::map<std::string, Tag, std::less<>> index;
};

// Never destroyed: blocks may be freed by static destructors after main returns.
TagTable& Table() {
  static TagTable* table = new TagTable();
  return *table;
}

std::atomic<bool> g_tracking{false};
thread_local Tag t_current_tag = kUnownedTag;

}  // namespace

void RecordAllocation(std::uint64_t address, Tag tag, std::uint64_t size) {
  TagTable& table = Table();
  if (tag >= kMaxTags) tag = kUnownedTag;
  Shard& shard = table.shards[ShardOf(address)];
  std::lock_guard lock(shard.mutex);
  auto [it, inserted] = shard.blocks.try_emplace(address, Entry{tag, size});
  if (!inserted) {
    table.counters[it->second.tag].fetch_sub(it->second.size, std::memory_order_relaxed);
    it->second = Entry{tag, size};
  }
  table.counters[tag].fetch_add(size, std::memory_order_relaxed);
}

TakenAllocation TakeAllocation(std::uint64_t address) {
  if (address == 0) return {};
  TagTable& table = Table();
  Shard& shard = table.shards[ShardOf(address)];
  std::lock_guard lock(shard.mutex);
  const auto it = shard.blocks.find(address);
  if (it == shard.blocks.end()) return {};
  const Entry entry = it->second;
  table.counters[entry.tag].fetch_sub(entry.size, std::memory_order_relaxed);
  shard.blocks.erase(it);
  return TakenAllocation{entry.tag, entry.size, true};
}

void ForgetAllocation(std::uint64_t address) { TakeAllocation(address); }

std::uint64_t TagBytes(Tag tag) {
  return tag < kMaxTags ? Table().counters[tag].load(std::memory_order_relaxed) : 0;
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
    for (std::size_t tag = 0; tag < table.names.size(); ++tag) {
      const std::uint64_t bytes = table.counters[tag].load(std::memory_order_relaxed);
      if (bytes != 0) rows.push_back(SnapshotRow{table.names[tag], bytes});
    }
  }
  std::sort(rows.begin(), rows.end(), [](const SnapshotRow& a, const SnapshotRow& b) {
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.name < b.name;
  });
  return rows;
}

}  // namespace kemlin::memory
