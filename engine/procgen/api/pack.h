#pragma once

// The ".kpack" pack: 128-bit keys to payloads, self-checking. A header, an index sorted by
// key, then the stored bytes; every payload carries the XXH3-64 of its raw bytes and is
// one zstd frame when that makes it smaller. Packs are outside input: every size and
// offset is checked against the file before it is used.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kemlin::procgen {

// A 128-bit value (fingerprint, code hash, pack key): `hi` first, as in the canonical
// text of an XXH3-128 hash.
struct Hash128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  friend bool operator==(const Hash128&, const Hash128&) = default;
  friend auto operator<=>(const Hash128&, const Hash128&) = default;
};

struct Hash128Hash {
  std::size_t operator()(const Hash128& key) const {
    return static_cast<std::size_t>(key.hi * 0x9e3779b97f4a7c15ull ^ key.lo);
  }
};

// 32 lower-case hexadecimal digits, hi first.
std::string HexOf(const Hash128& value);

// XXH3-128 (seed 0) of the bytes as {hi, lo}.
Hash128 HashBytes128(std::span<const std::uint8_t> bytes);

inline constexpr std::uint64_t kPackHeaderSize = 32;
inline constexpr std::uint64_t kPackEntrySize = 48;
inline constexpr std::uint32_t kMaxPackPayload = 268'435'456;  // 256 MiB

struct PackHeader {
  std::uint32_t version = 0;
  std::uint64_t count = 0;
  std::uint64_t index_offset = 0;
  std::uint64_t total_size = 0;
};

struct PackEntry {
  Hash128 key;
  std::uint64_t offset = 0;
  std::uint32_t stored_size = 0;
  std::uint32_t raw_size = 0;
  std::uint64_t hash = 0;
  // 1: one zstd frame; 0: the raw payload.
  std::uint32_t flags = 0;
  std::uint32_t reserved = 0;
};

// The header of a pack's first bytes, or nothing when it is refused: fewer than 32 bytes,
// another magic, a version other than 1, an index offset other than 32, a count of 2^32 or
// more, or a total size below the header and index.
std::optional<PackHeader> ReadPackHeader(const std::uint8_t* bytes, std::size_t count);

// The index entries, or nothing when any entry breaks a rule (flags, bounds, raw size,
// strictly ascending keys) or the index is not exactly 48 × count bytes.
std::optional<std::vector<PackEntry>> ValidateIndex(std::uint64_t count, std::uint64_t file_size,
                                                    std::span<const std::uint8_t> index);

// The raw payload of one entry from its stored bytes, or nothing.
std::optional<std::vector<std::uint8_t>> DecodeEntry(const PackEntry& entry, std::span<const std::uint8_t> stored);

// The payload of `key` from a whole pack in memory, or nothing when the pack is refused or
// holds no such key.
std::optional<std::vector<std::uint8_t>> ParsePack(std::span<const std::uint8_t> image, const Hash128& key);

class PackWriter {
 public:
  explicit PackWriter(int zstd_level) : zstd_level_(zstd_level) {}

  // Whether the writer holds this payload under this key afterwards: false for a payload
  // above 256 MiB, or when the key already holds other bytes (the first are kept).
  bool Add(const Hash128& key, std::span<const std::uint8_t> payload);
  std::vector<std::uint8_t> Serialize() const;

 private:
  struct Stored {
    PackEntry entry;
    std::vector<std::uint8_t> bytes;
  };
  int zstd_level_;
  std::unordered_map<Hash128, Stored, Hash128Hash> entries_;
};

}  // namespace kemlin::procgen
