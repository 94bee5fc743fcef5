// Tile blocks: the mode choice, the encoder and the bounded decoder. Blocks are written
// and read with plain copies: the byte form is little-endian, as is every machine we run
// on (checked below).

#include "engine/tiles/api/tile_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kemlin::tiles {
namespace {

static_assert(std::endian::native == std::endian::little, "the tile byte form is little-endian");

constexpr std::uint8_t kConstant = 0;
constexpr std::uint8_t kNarrow = 1;
constexpr std::uint8_t kRaw = 2;
constexpr std::uint8_t kSparse = 3;
constexpr std::size_t kMaxSparse = kTileCells - 1;

std::uint8_t* Grow(std::vector<std::uint8_t>& out, std::size_t bytes) {
  const std::size_t at = out.size();
  out.resize(at + bytes);
  return out.data() + at;
}

void Put32(std::uint8_t*& at, std::int32_t value) {
  std::memcpy(at, &value, 4);
  at += 4;
}

void Put16(std::uint8_t*& at, std::uint16_t value) {
  std::memcpy(at, &value, 2);
  at += 2;
}

void Fail(ByteReader& reader, std::span<std::int32_t> out) {
  reader.ok = false;
  std::fill(out.begin(), out.end(), 0);
}

std::int32_t Read32s(ByteReader& reader) { return static_cast<std::int32_t>(reader.Read32()); }

// Steps over the blocks before `channel`; false when the blob breaks first.
bool SkipTo(ByteReader& reader, std::size_t channel) {
  reader.Read8();  // version
  for (std::size_t c = 0; c < channel && reader.ok; ++c) {
    if (!DecodeBlock(reader, {})) return false;
  }
  return reader.ok;
}

struct Scan {
  std::int32_t low;
  std::int32_t high;
  std::uint32_t equal_first;
  std::uint32_t equal_zero;
};

// Fixed-length branch-free loops, so the compiler runs them on vectors; where the
// processor has AVX2 a second copy uses it (integer results, the same on every path).
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define KEMLIN_TILE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KEMLIN_TILE_CLONES
#endif

KEMLIN_TILE_CLONES Scan ScanBlock(const std::int32_t* v) {
  Scan s{v[0], v[0], 0, 0};
  const std::int32_t first = v[0];
  for (int i = 0; i < kTileCells; ++i) {
    s.low = v[i] < s.low ? v[i] : s.low;
    s.high = v[i] > s.high ? v[i] : s.high;
    s.equal_first += v[i] == first ? 1u : 0u;
    s.equal_zero += v[i] == 0 ? 1u : 0u;
  }
  return s;
}

KEMLIN_TILE_CLONES std::uint32_t CountEqual(const std::int32_t* v, std::int32_t value) {
  std::uint32_t count = 0;
  for (int i = 0; i < kTileCells; ++i) count += v[i] == value ? 1u : 0u;
  return count;
}

KEMLIN_TILE_CLONES void MarkDiffering(const std::int32_t* __restrict v, std::int32_t value, std::uint8_t* __restrict out) {
  for (int i = 0; i < kTileCells; ++i) out[i] = v[i] != value ? 1 : 0;
}

}  // namespace

void EncodeBlock(std::span<const std::int32_t> values, std::vector<std::uint8_t>& out) {
  const std::int32_t* v = values.data();
  const std::int32_t first = v[0];
  const Scan scan = ScanBlock(v);
  const std::int32_t low = scan.low;
  const std::int32_t high = scan.high;
  const std::uint32_t equal_first = scan.equal_first;
  const std::uint32_t equal_zero = scan.equal_zero;
  if (low == high) {
    std::uint8_t* at = Grow(out, 5);
    *at++ = kConstant;
    Put32(at, low);
    return;
  }
  // Fewest differing values; on a tie the earlier of first value, smallest, zero.
  std::int32_t background = first;
  std::size_t n = kTileCells - equal_first;
  if (low != first) {
    std::uint32_t equal_low = 0;
    equal_low = CountEqual(v, low);
    if (kTileCells - equal_low < n) {
      n = kTileCells - equal_low;
      background = low;
    }
  }
  if (kTileCells - equal_zero < n) {
    n = kTileCells - equal_zero;
    background = 0;
  }
  const bool narrow = static_cast<std::int64_t>(high) - static_cast<std::int64_t>(low) < 65536;
  if (6 * n + 6 < (narrow ? 2052u : 4096u)) {
    std::uint8_t* at = Grow(out, 7 + 6 * n);
    *at++ = kSparse;
    Put32(at, background);
    Put16(at, static_cast<std::uint16_t>(n));
    // One byte per cell (0 or 1) on vectors, then only the set bytes of each 8 are visited.
    std::uint8_t differs[kTileCells];
    MarkDiffering(v, background, differs);
    std::uint8_t* value_at = at + 2 * n;
    for (int group = 0; group < kTileCells / 8; ++group) {
      std::uint64_t bytes;
      std::memcpy(&bytes, differs + 8 * group, 8);
      while (bytes != 0) {
        const int i = 8 * group + std::countr_zero(bytes) / 8;
        bytes &= bytes - 1;
        Put16(at, static_cast<std::uint16_t>(i));
        Put32(value_at, v[i]);
      }
    }
    return;
  }
  if (narrow) {
    std::uint8_t* at = Grow(out, 5 + 2 * kTileCells);
    *at++ = kNarrow;
    Put32(at, low);
    std::uint16_t d[kTileCells];
    for (std::size_t i = 0; i < kTileCells; ++i) {
      d[i] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(values[i]) - static_cast<std::uint32_t>(low));
    }
    // Sizes from the span rather than constants: GCC expands a constant-size copy to an
    // odd address into `rep movsq`, several times slower than the library's copy.
    std::memcpy(at, d, 2 * values.size());
    return;
  }
  std::uint8_t* at = Grow(out, 1 + 4 * kTileCells);
  *at++ = kRaw;
  std::memcpy(at, values.data(), values.size_bytes());
}

void EncodeTile(std::span<const std::int32_t> values, std::uint8_t version, std::vector<std::uint8_t>& out) {
  out.clear();
  out.push_back(version);
  for (std::size_t at = 0; at + kTileCells <= values.size(); at += kTileCells) {
    EncodeBlock(values.subspan(at, kTileCells), out);
  }
}

std::vector<std::uint8_t> EncodeTile(std::span<const std::int32_t> values, std::uint8_t version) {
  std::vector<std::uint8_t> out;
  EncodeTile(values, version, out);
  return out;
}

bool DecodeBlock(ByteReader& reader, std::span<std::int32_t> out) {
  // Anything short of a whole block only steps over it.
  const bool fill = out.size() >= static_cast<std::size_t>(kTileCells);
  if (fill) out = out.first(kTileCells);
  const std::uint8_t mode = reader.Read8();
  if (!reader.ok) {
    Fail(reader, out);
    return false;
  }
  switch (mode) {
    case kConstant: {
      const std::int32_t v = Read32s(reader);
      if (!reader.ok) break;
      if (fill) std::fill_n(out.data(), kTileCells, v);
      return true;
    }
    case kNarrow: {
      const auto base = static_cast<std::uint32_t>(reader.Read32());
      if (!fill) {
        if (!reader.Skip(2 * kTileCells)) break;
        return true;
      }
      std::uint16_t d[kTileCells];
      if (!reader.ReadBytes(d, sizeof d)) break;
      for (std::size_t i = 0; i < kTileCells; ++i) out[i] = static_cast<std::int32_t>(base + d[i]);
      return true;
    }
    case kRaw: {
      if (!(fill ? reader.ReadBytes(out.data(), 4 * kTileCells) : reader.Skip(4 * kTileCells))) break;
      return true;
    }
    case kSparse: {
      const std::int32_t background = Read32s(reader);
      const std::size_t n = reader.Read16();
      if (!reader.ok || n == 0 || n > kMaxSparse || reader.remaining() < 6 * n) break;
      std::uint16_t places[kMaxSparse];
      std::int32_t values[kMaxSparse];
      reader.ReadBytes(places, 2 * n);
      reader.ReadBytes(values, 4 * n);
      for (std::size_t k = 0; k < n; ++k) {
        if (places[k] >= kTileCells || (k > 0 && places[k] <= places[k - 1]) || values[k] == background) {
          Fail(reader, out);
          return false;
        }
      }
      if (fill) {
        std::fill_n(out.data(), kTileCells, background);
        for (std::size_t k = 0; k < n; ++k) out[places[k]] = values[k];
      }
      return true;
    }
    default:
      break;
  }
  Fail(reader, out);
  return false;
}

bool DecodeTile(std::span<const std::uint8_t> blob, std::size_t channels, std::span<std::int32_t> out,
                std::uint8_t* version) {
  if (blob.empty() || blob[0] > kLiveVersion) return false;
  ByteReader reader{blob.data(), blob.size(), 1, true};
  for (std::size_t c = 0; c < channels; ++c) {
    if (!DecodeBlock(reader, out.subspan(c * kTileCells, kTileCells))) return false;
  }
  if (reader.remaining() != 0) return false;
  if (version != nullptr) *version = blob[0];
  return true;
}

std::int32_t ReadEncodedCell(std::span<const std::uint8_t> blob, std::size_t channel, int cell) {
  ByteReader reader{blob.data(), blob.size(), 0, true};
  if (!SkipTo(reader, channel)) return 0;
  const std::uint8_t mode = reader.Read8();
  const auto index = static_cast<std::uint64_t>(cell);
  switch (mode) {
    case kConstant:
      return Read32s(reader);
    case kNarrow: {
      const std::uint32_t base = reader.Read32();
      if (!reader.Skip(2 * index)) return 0;
      return static_cast<std::int32_t>(base + reader.Read16());
    }
    case kRaw:
      if (!reader.Skip(4 * index)) return 0;
      return Read32s(reader);
    case kSparse: {
      const std::int32_t background = Read32s(reader);
      const std::size_t n = reader.Read16();
      if (!reader.ok || n > kMaxSparse || reader.remaining() < 6 * n) return 0;
      const std::uint8_t* places = reader.data + reader.position;
      std::size_t lo = 0;
      std::size_t hi = n;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        std::uint16_t place;
        std::memcpy(&place, places + 2 * mid, 2);
        if (place == index) {
          std::int32_t value;
          std::memcpy(&value, places + 2 * n + 4 * mid, 4);
          return value;
        }
        if (place < index) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      return background;
    }
    default:
      return 0;
  }
}

std::uint8_t PeekBlockMode(std::span<const std::uint8_t> blob, std::size_t channel) {
  ByteReader reader{blob.data(), blob.size(), 0, true};
  if (!SkipTo(reader, channel)) return 0;
  return reader.Read8();
}

}  // namespace kemlin::tiles
