#include "engine/procgen/api/pack.h"

#include <xxhash.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/procgen/internal/bytes.h"

namespace kemlin::procgen {

namespace {

constexpr std::uint8_t kMagic[4] = {'K', 'P', 'A', 'K'};

PackEntry LoadEntry(const std::uint8_t* in) {
  PackEntry e;
  e.key.hi = LoadLe64(in);
  e.key.lo = LoadLe64(in + 8);
  e.offset = LoadLe64(in + 16);
  e.stored_size = LoadLe32(in + 24);
  e.raw_size = LoadLe32(in + 28);
  e.hash = LoadLe64(in + 32);
  e.flags = LoadLe32(in + 40);
  e.reserved = LoadLe32(in + 44);
  return e;
}

void StoreEntry(std::uint8_t* out, const PackEntry& e) {
  StoreLe64(out, e.key.hi);
  StoreLe64(out + 8, e.key.lo);
  StoreLe64(out + 16, e.offset);
  StoreLe32(out + 24, e.stored_size);
  StoreLe32(out + 28, e.raw_size);
  StoreLe64(out + 32, e.hash);
  StoreLe32(out + 40, e.flags);
  StoreLe32(out + 44, e.reserved);
}

}  // namespace

std::string HexOf(const Hash128& value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[static_cast<std::size_t>(i)] = kDigits[(value.hi >> (60 - 4 * i)) & 0xF];
    text[static_cast<std::size_t>(16 + i)] = kDigits[(value.lo >> (60 - 4 * i)) & 0xF];
  }
  return text;
}

Hash128 HashBytes128(std::span<const std::uint8_t> bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return Hash128{h.high64, h.low64};
}

std::optional<PackHeader> ReadPackHeader(const std::uint8_t* bytes, std::size_t count) {
  if (bytes == nullptr || count < kPackHeaderSize) return std::nullopt;
  if (std::memcmp(bytes, kMagic, 4) != 0) return std::nullopt;
  PackHeader header;
  header.version = LoadLe32(bytes + 4);
  header.count = LoadLe64(bytes + 8);
  header.index_offset = LoadLe64(bytes + 16);
  header.total_size = LoadLe64(bytes + 24);
  if (header.version != 1 || header.index_offset != kPackHeaderSize) return std::nullopt;
  // Below 2^32 entries the index size cannot overflow 64 bits.
  if (header.count >= (std::uint64_t{1} << 32)) return std::nullopt;
  if (header.total_size < kPackHeaderSize + kPackEntrySize * header.count) return std::nullopt;
  return header;
}

std::optional<std::vector<PackEntry>> ValidateIndex(std::uint64_t count, std::uint64_t file_size,
                                                    std::span<const std::uint8_t> index) {
  if (count >= (std::uint64_t{1} << 32) || index.size() != kPackEntrySize * count) return std::nullopt;
  std::vector<PackEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const PackEntry e = LoadEntry(index.data() + i * kPackEntrySize);
    if (e.flags > 1) return std::nullopt;
    if (e.offset > file_size || e.stored_size > file_size - e.offset) return std::nullopt;
    if (e.raw_size > kMaxPackPayload) return std::nullopt;
    if (e.flags == 0 && e.stored_size != e.raw_size) return std::nullopt;
    if (!entries.empty() && !(entries.back().key < e.key)) return std::nullopt;
    entries.push_back(e);
  }
  return entries;
}

std::optional<std::vector<std::uint8_t>> DecodeEntry(const PackEntry& entry, std::span<const std::uint8_t> stored) {
  if (stored.size() != entry.stored_size || entry.raw_size > kMaxPackPayload) return std::nullopt;
  std::vector<std::uint8_t> payload;
  if (entry.flags == 1) {
    const unsigned long long declared = ZSTD_getFrameContentSize(stored.data(), stored.size());
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR || declared != entry.raw_size) {
      return std::nullopt;
    }
    payload.resize(entry.raw_size);
    const std::size_t made = ZSTD_decompress(payload.data(), payload.size(), stored.data(), stored.size());
    if (ZSTD_isError(made) || made != entry.raw_size) return std::nullopt;
  } else if (entry.flags == 0) {
    payload.assign(stored.begin(), stored.end());
  } else {
    return std::nullopt;
  }
  if (XXH3_64bits(payload.data(), payload.size()) != entry.hash) return std::nullopt;
  return payload;
}

std::optional<std::vector<std::uint8_t>> ParsePack(std::span<const std::uint8_t> image, const Hash128& key) {
  const std::optional<PackHeader> header = ReadPackHeader(image.data(), image.size());
  if (!header || header->total_size != image.size()) return std::nullopt;
  const std::optional<std::vector<PackEntry>> entries =
      ValidateIndex(header->count, image.size(), image.subspan(kPackHeaderSize, kPackEntrySize * header->count));
  if (!entries) return std::nullopt;
  const auto found = std::lower_bound(entries->begin(), entries->end(), key,
                                      [](const PackEntry& e, const Hash128& k) { return e.key < k; });
  if (found == entries->end() || found->key != key) return std::nullopt;
  return DecodeEntry(*found, image.subspan(found->offset, found->stored_size));
}

bool PackWriter::Add(const Hash128& key, std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxPackPayload) return false;
  const std::uint64_t hash = XXH3_64bits(payload.data(), payload.size());
  if (const auto existing = entries_.find(key); existing != entries_.end()) {
    return existing->second.entry.hash == hash && existing->second.entry.raw_size == payload.size();
  }
  Stored stored;
  stored.entry.key = key;
  stored.entry.raw_size = static_cast<std::uint32_t>(payload.size());
  stored.entry.hash = hash;
  // Left uninitialised: zeroing a bound-sized buffer costs as much as a fast compression.
  const std::size_t bound = ZSTD_compressBound(payload.size());
  const std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[bound]);
  const std::size_t made = ZSTD_compress(frame.get(), bound, payload.data(), payload.size(), zstd_level_);
  if (!ZSTD_isError(made) && made < payload.size()) {
    stored.bytes.assign(frame.get(), frame.get() + made);
    stored.entry.flags = 1;
  } else {
    stored.bytes.assign(payload.begin(), payload.end());
    stored.entry.flags = 0;
  }
  stored.entry.stored_size = static_cast<std::uint32_t>(stored.bytes.size());
  entries_.emplace(key, std::move(stored));
  return true;
}

std::vector<std::uint8_t> PackWriter::Serialize() const {
  std::vector<const Stored*> order;
  order.reserve(entries_.size());
  for (const auto& [key, stored] : entries_) order.push_back(&stored);
  std::sort(order.begin(), order.end(), [](const Stored* a, const Stored* b) { return a->entry.key < b->entry.key; });
  const std::uint64_t n = order.size();
  std::uint64_t total = kPackHeaderSize + kPackEntrySize * n;
  for (const Stored* s : order) total += s->entry.stored_size;
  // Header and index first, then the stored bytes appended without zeroing them first.
  std::vector<std::uint8_t> image(static_cast<std::size_t>(kPackHeaderSize + kPackEntrySize * n));
  image.reserve(static_cast<std::size_t>(total));
  std::memcpy(image.data(), kMagic, 4);
  StoreLe32(image.data() + 4, 1);
  StoreLe64(image.data() + 8, n);
  StoreLe64(image.data() + 16, kPackHeaderSize);
  StoreLe64(image.data() + 24, total);
  std::uint64_t offset = kPackHeaderSize + kPackEntrySize * n;
  for (std::uint64_t i = 0; i < n; ++i) {
    PackEntry entry = order[i]->entry;
    entry.offset = offset;
    StoreEntry(image.data() + kPackHeaderSize + i * kPackEntrySize, entry);
    offset += entry.stored_size;
  }
  for (const Stored* s : order) image.insert(image.end(), s->bytes.begin(), s->bytes.end());
  return image;
}

}  // namespace kemlin::procgen
