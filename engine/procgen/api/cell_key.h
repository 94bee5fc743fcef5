#pragma once

// Cell keys and the one 64-bit hash family of the procedural code. Everything here is a
// pure function of its inputs and gives the same bits on every machine: cache files and
// the identities held in edit records depend on it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kemlin::procgen {

// Names one generated result: the graph (domain, generator) and one square cell at one
// subdivision level. 16 bytes without gaps: the same bytes go into hash-map nodes and
// delta records.
struct CellKey {
  std::uint16_t domain = 0;
  std::uint16_t generator = 0;
  // Cell side: 4096 >> (level & 31) metres.
  std::uint8_t level = 0;
  // Reserved, zero: part of equality, not of the hash.
  std::uint8_t reserved_a = 0;
  std::int16_t reserved_b = 0;
  // Column along world x and row along world z.
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const CellKey&, const CellKey&) = default;
};
static_assert(sizeof(CellKey) == 16);

// Identity of a generated point or of a thing added by an edit. Identities made here
// always have bit 63 of w0 clear.
struct PointId {
  std::uint64_t w0 = 0;
  std::uint64_t w1 = 0;

  friend bool operator==(const PointId&, const PointId&) = default;
};

constexpr std::uint64_t Mix64(std::uint64_t x) {
  x ^= x >> 27;
  x *= 0x3C79AC492BA7B653ull;
  x ^= x >> 33;
  x *= 0x1C69B3F74AC4AE35ull;
  x ^= x >> 27;
  return x;
}

constexpr std::uint64_t HashValue(std::uint64_t v) { return Mix64(v + 0x9E3779B97F4A7C15ull); }

// A running hash fully described by its value, so any value taken from a chain (a cell
// seed, say) continues the same way: HashChain::Continue(value).Add(v).
class HashChain {
 public:
  constexpr explicit HashChain(std::uint64_t seed) : value_(HashValue(seed)) {}
  static constexpr HashChain Continue(std::uint64_t value) {
    HashChain chain(0);
    chain.value_ = value;
    return chain;
  }
  constexpr HashChain Add(std::uint64_t v) const { return Continue(Mix64(value_ ^ HashValue(v))); }
  constexpr std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_;
};

// Signed fields widen with their sign, unsigned ones with zeros.
constexpr std::uint64_t HashCellKey(const CellKey& key) {
  return HashChain(0)
      .Add(key.domain)
      .Add(key.generator)
      .Add(key.level)
      .Add(static_cast<std::uint64_t>(static_cast<std::int64_t>(key.x)))
      .Add(static_cast<std::uint64_t>(static_cast<std::int64_t>(key.y)))
      .value();
}

constexpr std::uint64_t CellSeed(std::uint64_t world_seed, const CellKey& key) {
  return HashChain(world_seed).Add(HashCellKey(key)).value();
}

// Draws from a chain value: the k-th draw is chain.Add(k).
constexpr float UniformFloat(std::uint64_t draw) {
  return static_cast<float>(draw >> 40) * (1.0f / 16777216.0f);
}
constexpr double UniformDouble(std::uint64_t draw) {
  return static_cast<double>(draw >> 11) * (1.0 / 9007199254740992.0);
}

PointId MakePointId(std::uint64_t seed, const CellKey& key, std::uint64_t word);
// The same from the key's hash, for callers that make many identities in one cell.
PointId MakePointIdFromHash(std::uint64_t seed, std::uint64_t key_hash, std::uint64_t word);

bool PointPriorityAfter(const PointId& a, const PointId& b);

// The (2n + 1)² keys centred on `key`, rows first (y outer, x inner), coordinates wrapping
// at 32 bits. Empty for n < 0; throws std::length_error when the count exceeds 2^60.
std::vector<CellKey> CellRing(const CellKey& key, std::int64_t n);

struct CellKeyHash {
  std::size_t operator()(const CellKey& key) const { return static_cast<std::size_t>(HashCellKey(key)); }
};

}  // namespace kemlin::procgen
