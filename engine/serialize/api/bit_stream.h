#pragma once

// Bit-granular writer and reader shared by the value codec, the snapshot file and the
// network payloads. Bits fill each byte from its least significant bit upward, so whole
// bytes written on a byte boundary come out least significant byte first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kemlin::serialize {

struct BitWriter {
  std::vector<std::uint8_t> bytes;  // always ceil(bits / 8) bytes; unused high bits are zero
  std::uint64_t bits = 0;

  // Keeps the vector's capacity, so one writer can be reused for every value.
  void Clear() {
    bytes.clear();
    bits = 0;
  }
};

// Borrows its data, which must outlive it. `ok` falls to false on the first read past
// the end and stays false; reads go on regardless, so callers test `ok` after reading.
struct BitReader {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;  // bit position of the next read
  bool ok = true;

  BitReader() = default;
  explicit BitReader(std::span<const std::uint8_t> span) : data(span.data()), size(span.size()) {}
};

// n from 0 to 64: appends the low n bits of value.
void WriteBits(BitWriter& writer, std::uint64_t value, unsigned n);
void WriteBytes(BitWriter& writer, const void* data, std::size_t length);
// Unsigned LEB128, shortest form; need not start on a byte boundary.
void WriteVarint(BitWriter& writer, std::uint64_t value);

// The varint's bytes at a byte boundary, for callers that lay out whole buffers
// themselves: writes at most ten bytes at `out` and returns how many.
std::size_t PutVarint(std::uint8_t* out, std::uint64_t value);
// How many bytes the varint of `value` takes.
std::size_t VarintSize(std::uint64_t value);

// n from 0 to 64. Running out of data clears `ok` and returns 0.
std::uint64_t ReadBits(BitReader& reader, unsigned n);
// On a byte boundary with too few bytes left: clears `ok`, zero-fills the destination
// and consumes nothing. Off the boundary each missing byte reads as 0.
void ReadBytes(BitReader& reader, void* destination, std::size_t length);
// At most ten groups; the tenth contributes only bit 63 and must end the varint.
std::uint64_t ReadVarint(BitReader& reader);

}  // namespace kemlin::serialize
