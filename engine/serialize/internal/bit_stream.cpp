#include "engine/serialize/api/bit_stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace kemlin::serialize {

void WriteBits(BitWriter& writer, std::uint64_t value, unsigned n) {
  assert(n <= 64);
  while (n > 0) {
    const unsigned used = static_cast<unsigned>(writer.bits % 8);
    if (used == 0) writer.bytes.push_back(0);
    const unsigned take = std::min(8u - used, n);
    const std::uint64_t mask = (std::uint64_t{1} << take) - 1;
    writer.bytes.back() |= static_cast<std::uint8_t>((value & mask) << used);
    writer.bits += take;
    // take is at most 8, so the shift stays defined even for 64-bit values.
    value >>= take;
    n -= take;
  }
}

void WriteBytes(BitWriter& writer, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (writer.bits % 8 == 0) {
    if (length == 0) return;
    writer.bytes.insert(writer.bytes.end(), bytes, bytes + length);
    writer.bits += std::uint64_t{8} * length;
    return;
  }
  for (std::size_t i = 0; i < length; ++i) WriteBits(writer, bytes[i], 8);
}

std::size_t PutVarint(std::uint8_t* out, std::uint64_t value) {
  std::size_t n = 0;
  while (value >= 128) {
    out[n++] = static_cast<std::uint8_t>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(value);
  return n;
}

std::size_t VarintSize(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 128) {
    value >>= 7;
    ++n;
  }
  return n;
}

void WriteVarint(BitWriter& writer, std::uint64_t value) {
  // On a byte boundary the groups are whole bytes: one append instead of one per group.
  if (writer.bits % 8 == 0) {
    std::uint8_t bytes[10];
    WriteBytes(writer, bytes, PutVarint(bytes, value));
    return;
  }
  for (;;) {
    const bool more = value >= 128;
    WriteBits(writer, (value & 0x7f) | (more ? 0x80u : 0u), 8);
    if (!more) return;
    value >>= 7;
  }
}

std::uint64_t ReadBits(BitReader& reader, unsigned n) {
  assert(n <= 64);
  std::uint64_t result = 0;
  unsigned done = 0;
  while (done < n) {
    const std::uint64_t index = reader.pos / 8;
    if (index >= reader.size) {
      reader.ok = false;
      return 0;
    }
    const unsigned offset = static_cast<unsigned>(reader.pos % 8);
    const unsigned take = std::min(8u - offset, n - done);
    const std::uint64_t chunk = (reader.data[index] >> offset) & ((1u << take) - 1);
    result |= chunk << done;
    done += take;
    reader.pos += take;
  }
  return result;
}

void ReadBytes(BitReader& reader, void* destination, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(destination);
  if (reader.pos % 8 == 0) {
    const std::uint64_t index = reader.pos / 8;
    const std::uint64_t left = index < reader.size ? reader.size - index : 0;
    if (left < length) {
      reader.ok = false;
      if (length > 0) std::memset(out, 0, length);
      return;
    }
    if (length > 0) std::memcpy(out, reader.data + index, length);
    reader.pos += std::uint64_t{8} * length;
    return;
  }
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(ReadBits(reader, 8));
}

std::uint64_t ReadVarint(BitReader& reader) {
  // On a byte boundary a one-byte varint (every short length) is read directly.
  if (reader.pos % 8 == 0 && reader.pos / 8 < reader.size) {
    const std::uint8_t first = reader.data[reader.pos / 8];
    if ((first & 0x80) == 0) {
      reader.pos += 8;
      return first;
    }
  }
  std::uint64_t value = 0;
  for (unsigned group = 0; group < 10; ++group) {
    const std::uint64_t byte = ReadBits(reader, 8);
    if (!reader.ok) return 0;
    if (group == 9) {
      value |= (byte & 1) << 63;
      if (byte & 0x80) reader.ok = false;
      return value;
    }
    value |= (byte & 0x7f) << (7 * group);
    if ((byte & 0x80) == 0) return value;
  }
  return value;
}

}  // namespace kemlin::serialize
