#pragma once
// Hash-consed, immutable lists of named entries, shared process-wide and read without locks.
// Equal lists interned one after the other get equal ids; id 0 is the empty list.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::render {

// Per entry type: `Key` (hashed after the name) and `Equal` (every compared field).
template <class Entry>
struct InternTraits;

inline std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

template <class Entry>
class InternedLists {
 public:
  static constexpr std::uint32_t kMaxId = 0xFFFFF;
  static constexpr std::size_t kBuckets = 4096;
  static constexpr std::size_t kPageRecords = 256;
  static constexpr std::size_t kPages = 4096;
  static constexpr std::size_t kNamePageBytes = 16384;
  static constexpr std::uint64_t kArenaBytes = std::uint64_t{kPages} * kNamePageBytes;
  static constexpr std::uint32_t kMaxLongNames = 1u << 20;

  InternedLists() {
    for (auto& head : heads_) head.store(0, std::memory_order_relaxed);
    for (auto& page : records_) page.store(nullptr, std::memory_order_relaxed);
    for (auto& page : names_) page.store(nullptr, std::memory_order_relaxed);
    for (auto& page : long_names_) page.store(nullptr, std::memory_order_relaxed);
    records_[0].store(&record_page0_, std::memory_order_relaxed);
    names_[0].store(&name_page0_, std::memory_order_relaxed);
  }
  InternedLists(const InternedLists&) = delete;
  InternedLists& operator=(const InternedLists&) = delete;
  // Only tables made for a narrow use (tests) end; the process-wide ones live to exit.
  ~InternedLists() {
    for (std::size_t i = 1; i < kPages; ++i) {
      delete records_[i].load(std::memory_order_relaxed);
      delete names_[i].load(std::memory_order_relaxed);
    }
    for (auto& page : long_names_) delete page.load(std::memory_order_relaxed);
  }

  // Created on first use and never destroyed: ids and names outlive every static.
  static InternedLists& Instance() {
    static InternedLists* const instance = new InternedLists();
    return *instance;
  }

  std::span<const Entry> Entries(std::uint32_t id) const {
    if (id > kMaxId) throw std::out_of_range("interned list id out of range");
    if (id == 0) return {};
    const RecordPage* page = records_[id / kPageRecords].load(std::memory_order_acquire);
    if (page == nullptr) return {};
    const Record& record = page->records[id % kPageRecords];
    return {record.data, record.count};
  }

  std::uint32_t Intern(std::span<const Entry> entries) {
    if (entries.empty()) return 0;
    const std::uint64_t hash = Hash(entries);
    auto& head = heads_[hash & (kBuckets - 1)];
    std::uint32_t observed = head.load(std::memory_order_acquire);
    for (std::uint32_t at = observed; at != 0;) {
      const Record& record = RecordOf(at);
      if (record.hash == hash && record.count == entries.size() && Same(record, entries)) return at;
      at = record.next;
    }

    std::vector<Entry> copy(entries.begin(), entries.end());
    const std::uint32_t id = counter_.fetch_add(1, std::memory_order_relaxed);
    if (id > kMaxId) throw std::out_of_range("interned list ids exhausted");
    RecordPage& page = EnsureRecordPage(id / kPageRecords);
    for (Entry& entry : copy) entry.name = CopyName(entry.name);
    Record& record = page.records[id % kPageRecords];
    record.owned = std::move(copy);
    record.data = record.owned.data();
    record.count = record.owned.size();
    record.hash = hash;
    // Published only once complete, so a reader reaching it through the bucket sees it whole.
    record.next = observed;
    while (!head.compare_exchange_weak(observed, id, std::memory_order_release,
                                       std::memory_order_acquire)) {
      record.next = observed;
    }
    return id;
  }

  std::uint32_t Append(std::uint32_t& id, const Entry& entry) {
    const std::span<const Entry> current = Entries(id);
    std::uint32_t result = 0;
    if (current.size() < 64) {
      std::array<Entry, 64> buffer{};
      std::copy(current.begin(), current.end(), buffer.begin());
      buffer[current.size()] = entry;
      result = Intern(std::span<const Entry>(buffer.data(), current.size() + 1));
    } else {
      std::vector<Entry> grown(current.begin(), current.end());
      grown.push_back(entry);
      result = Intern(grown);
    }
    id = result;
    return id;
  }

  std::uint32_t RemoveAt(std::uint32_t& id, std::uint64_t index) {
    const std::span<const Entry> current = Entries(id);
    if (index >= current.size()) return id;
    const auto cut = static_cast<std::ptrdiff_t>(index);
    if (current.size() < 64) {
      std::array<Entry, 64> buffer{};
      auto end = std::copy(current.begin(), current.begin() + cut, buffer.begin());
      end = std::copy(current.begin() + cut + 1, current.end(), end);
      id = Intern(std::span<const Entry>(buffer.data(), current.size() - 1));
    } else {
      std::vector<Entry> shrunk(current.begin(), current.begin() + cut);
      shrunk.insert(shrunk.end(), current.begin() + cut + 1, current.end());
      id = Intern(shrunk);
    }
    return id;
  }

  // Bytes the name arena has handed out, lost attempts included.
  std::uint64_t NameBytesTaken() const { return cursor_.load(std::memory_order_relaxed); }

  static std::uint64_t Hash(std::span<const Entry> entries) {
    std::uint64_t seed = entries.size();
    for (const Entry& entry : entries) {
      const std::uint64_t h = Fnv1a64(entry.name);
      seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
      seed ^= (seed << 6) + std::uint64_t{InternTraits<Entry>::Key(entry)};
    }
    return seed;
  }

 private:
  struct Record {
    std::vector<Entry> owned;
    const Entry* data = nullptr;
    std::size_t count = 0;
    std::uint64_t hash = 0;
    std::uint32_t next = 0;
  };
  struct RecordPage {
    std::array<Record, kPageRecords> records{};
  };
  struct NamePage {
    std::array<char, kNamePageBytes> bytes{};
  };
  struct LongNamePage {
    std::array<std::string, 256> names{};
  };

  static bool Same(const Record& record, std::span<const Entry> entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& a = record.data[i];
      const Entry& b = entries[i];
      if (a.name != b.name || !InternTraits<Entry>::Equal(a, b)) return false;
    }
    return true;
  }

  const Record& RecordOf(std::uint32_t id) const {
    return records_[id / kPageRecords].load(std::memory_order_acquire)->records[id % kPageRecords];
  }

  template <class Page>
  static Page& Ensure(std::atomic<Page*>& slot) {
    Page* page = slot.load(std::memory_order_acquire);
    if (page != nullptr) return *page;
    auto fresh = std::make_unique<Page>();
    if (slot.compare_exchange_strong(page, fresh.get(), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return *fresh.release();
    }
    return *page;
  }

  RecordPage& EnsureRecordPage(std::size_t index) { return Ensure(records_[index]); }

  std::string_view CopyName(std::string_view name) {
    if (name.empty()) return {};
    if (name.size() <= kNamePageBytes) {
      std::uint64_t offset = cursor_.fetch_add(name.size(), std::memory_order_relaxed);
      while (offset % kNamePageBytes + name.size() > kNamePageBytes &&
             offset + name.size() <= kArenaBytes) {
        offset = cursor_.fetch_add(name.size(), std::memory_order_relaxed);
      }
      if (offset + name.size() <= kArenaBytes) {
        char* page = Ensure(names_[offset / kNamePageBytes]).bytes.data();
        char* at = page + offset % kNamePageBytes;
        std::memcpy(at, name.data(), name.size());
        return {at, name.size()};
      }
      // A full arena falls through to the long-name store: an entry must never point at the
      // caller's characters, which may be a temporary.
    }
    const std::uint32_t slot = long_count_.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kMaxLongNames) throw std::out_of_range("interned long names exhausted");
    LongNamePage& page = Ensure(long_names_[slot / 256]);
    std::string& stored = page.names[slot % 256];
    stored.assign(name);
    return stored;
  }

  std::array<std::atomic<std::uint32_t>, kBuckets> heads_;
  std::array<std::atomic<RecordPage*>, kPages> records_;
  std::array<std::atomic<NamePage*>, kPages> names_;
  std::array<std::atomic<LongNamePage*>, kPages> long_names_;
  std::atomic<std::uint32_t> counter_{1};
  std::atomic<std::uint64_t> cursor_{0};
  std::atomic<std::uint32_t> long_count_{0};
  RecordPage record_page0_;
  NamePage name_page0_;
};

}  // namespace kemlin::render
