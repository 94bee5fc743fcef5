#include "engine/serialize/api/snapshot.h"

#include "engine/serialize/api/bit_stream.h"

#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <unistd.h>

namespace kemlin::serialize {
namespace {

// Smallest possible entry: three u64 words and a one-byte length.
constexpr std::uint64_t kMinEntryBytes = 3 * 8 + 1;

// Least significant byte first, whatever the machine's order.
std::uint8_t* PutU64(std::uint8_t* out, std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, 8);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return out + 8;
}

std::uint64_t LoadU64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, in, 8);
  } else {
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{in[i]} << (8 * i);
  }
  return value;
}

std::uint64_t ReadU64(BitReader& reader) {
  // The file is byte-aligned throughout: whole words are read in place when they are there.
  if (reader.pos % 8 == 0 && reader.pos / 8 <= reader.size && reader.size - reader.pos / 8 >= 8) {
    const std::uint64_t value = LoadU64(reader.data + reader.pos / 8);
    reader.pos += 64;
    return value;
  }
  std::uint8_t bytes[8];
  ReadBytes(reader, bytes, sizeof bytes);
  return LoadU64(bytes);
}

bool Refuse(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

void SortStateEntries(std::vector<StateEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const StateEntry& a, const StateEntry& b) {
    return std::tie(a.hi, a.lo, a.key) < std::tie(b.hi, b.lo, b.key);
  });
}

std::vector<std::uint8_t> EncodeSnapshot(const Snapshot& snapshot) {
  // Byte-aligned throughout: the image is sized exactly once and then appended to from a
  // small local buffer. Sizing the vector up front would zero it first, a whole extra pass
  // of stores over an image larger than the caches.
  std::size_t size = sizeof kSnapshotMagic + VarintSize(kSnapshotVersion) + VarintSize(snapshot.tick) + 8 +
                     VarintSize(snapshot.entries.size());
  for (const StateEntry& entry : snapshot.entries) {
    const std::size_t length = entry.bytes.size();
    size += 24 + (length < 0x80 ? 1 : VarintSize(length)) + length;
  }
  std::vector<std::uint8_t> image;
  image.reserve(size);
  // Room for the header or one entry's words and length; larger values bypass it.
  constexpr std::size_t kBuffer = 4096;
  constexpr std::size_t kEntryHead = 24 + 10;
  std::uint8_t buffer[kBuffer];
  std::uint8_t* out = buffer;
  auto flush = [&] {
    image.insert(image.end(), buffer, out);
    out = buffer;
  };
  std::memcpy(out, kSnapshotMagic, sizeof kSnapshotMagic);
  out += sizeof kSnapshotMagic;
  out += PutVarint(out, kSnapshotVersion);
  out += PutVarint(out, snapshot.tick);
  out = PutU64(out, snapshot.origin);
  out += PutVarint(out, snapshot.entries.size());
  for (const StateEntry& entry : snapshot.entries) {
    const std::size_t length = entry.bytes.size();
    if (static_cast<std::size_t>(buffer + kBuffer - out) < kEntryHead + length) {
      flush();
      if (kEntryHead + length > kBuffer) {
        out = PutU64(out, entry.hi);
        out = PutU64(out, entry.lo);
        out = PutU64(out, entry.key);
        out += PutVarint(out, length);
        flush();
        image.insert(image.end(), entry.bytes.begin(), entry.bytes.end());
        continue;
      }
    }
    out = PutU64(out, entry.hi);
    out = PutU64(out, entry.lo);
    out = PutU64(out, entry.key);
    if (length < 0x80) {
      *out++ = static_cast<std::uint8_t>(length);
    } else {
      out += PutVarint(out, length);
    }
    CopyFewBytes(out, entry.bytes.data(), length);
    out += length;
  }
  flush();
  return image;
}

std::string WriteSnapshotFile(const std::string& path, const Snapshot& snapshot) {
  const std::vector<std::uint8_t> image = EncodeSnapshot(snapshot);
  const std::string failure = "could not write " + path;
  // The process id keeps two processes saving beside each other off one temporary.
  const std::string temporary = fmt::format("{}.{}.tmp", path, ::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return failure;
  bool written = WriteAll(fd, image.data(), image.size());
  // Without the sync a crash after the rename could leave an empty file in place.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return failure;
  }
  return {};
}

bool ParseSnapshot(std::span<const std::uint8_t> bytes, Snapshot& out, std::string* error) {
  if (error) error->clear();
  BitReader reader(bytes);
  char magic[sizeof kSnapshotMagic];
  ReadBytes(reader, magic, sizeof magic);
  if (!reader.ok) return Refuse(error, "shorter than a snapshot header");
  if (std::memcmp(magic, kSnapshotMagic, sizeof magic) != 0) {
    return Refuse(error, "not a snapshot (wrong magic)");
  }
  const std::uint64_t version = ReadVarint(reader);
  if (!reader.ok) return Refuse(error, "header cut off at the version");
  if (version != kSnapshotVersion) {
    return Refuse(error, fmt::format("version {} is not {}", version, kSnapshotVersion));
  }
  Snapshot parsed;
  parsed.tick = ReadVarint(reader);
  parsed.origin = ReadU64(reader);
  const std::uint64_t count = ReadVarint(reader);
  if (!reader.ok) return Refuse(error, "header cut off");

  // The count is outside input: reserve only what the remaining bytes could hold.
  const std::uint64_t remaining = bytes.size() - reader.pos / 8;
  parsed.entries.reserve(static_cast<std::size_t>(std::min(count, remaining / kMinEntryBytes)));
  for (std::uint64_t index = 0; index < count; ++index) {
    // Made in place: a full entry is never moved after it is read.
    StateEntry& entry = parsed.entries.emplace_back();
    std::uint64_t length = 0;
    if (const std::size_t at_byte = reader.pos / 8; bytes.size() - at_byte >= 25 && bytes[at_byte + 24] < 0x80) {
      // The three words and a one-byte length (the usual entry) are there: read in place,
      // without a call into the bit reader for the length.
      const std::uint8_t* at = bytes.data() + at_byte;
      entry.hi = LoadU64(at);
      entry.lo = LoadU64(at + 8);
      entry.key = LoadU64(at + 16);
      length = at[24];
      reader.pos += 25 * 8;
    } else {
      if (bytes.size() - reader.pos / 8 >= 24) {
        // The three words are there: read in place.
        const std::uint8_t* at = bytes.data() + reader.pos / 8;
        entry.hi = LoadU64(at);
        entry.lo = LoadU64(at + 8);
        entry.key = LoadU64(at + 16);
        reader.pos += 24 * 8;
      } else {
        entry.hi = ReadU64(reader);
        entry.lo = ReadU64(reader);
        entry.key = ReadU64(reader);
      }
      length = ReadVarint(reader);
    }
    if (!reader.ok) return Refuse(error, fmt::format("entry {} of {} is cut off", index, count));
    const std::uint64_t left = bytes.size() - reader.pos / 8;
    if (length > left) {
      return Refuse(error, fmt::format("entry {} of {} claims {} bytes, {} remain", index, count, length, left));
    }
    // In range (checked above) and on a byte boundary: one block copy.
    entry.bytes.assign(reader.data + reader.pos / 8, static_cast<std::size_t>(length));
    reader.pos += 8 * length;
    entry.component = 0;
    entry.kind = static_cast<std::uint8_t>(EntryKind::Added);
  }
  out = std::move(parsed);
  return true;
}

bool ParseSnapshot(std::span<const std::byte> bytes, Snapshot& out, std::string* error) {
  return ParseSnapshot(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      out, error);
}

std::uint64_t RunStamp() {
  static const std::uint64_t stamp = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now().time_since_epoch())
          .count());
  return stamp;
}

std::uint64_t SnapshotOrigin(const void* world, std::uint64_t world_generation) {
  constexpr std::uint64_t kAddressMix = 0x9e3779b97f4a7c15ull;
  constexpr std::uint64_t kGenerationMix = 0xc2b2ae3d27d4eb4full;
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(world));
  return (address * kAddressMix) ^ (world_generation * kGenerationMix) ^ RunStamp();
}

}  // namespace kemlin::serialize
