#include "engine/serialize/api/snapshot.h"

#include "engine/serialize/api/bit_stream.h"

#include <fmt/core.h>

#include <algorithm>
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

void WriteU64(BitWriter& writer, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  WriteBytes(writer, bytes, sizeof bytes);
}

std::uint64_t ReadU64(BitReader& reader) {
  std::uint8_t bytes[8];
  ReadBytes(reader, bytes, sizeof bytes);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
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
  auto before = [](const StateEntry& a, const StateEntry& b) {
    return std::tie(a.hi, a.lo, a.key) < std::tie(b.hi, b.lo, b.key);
  };
  // A save appends one run per component and per block, each mostly in order already, so
  // the ascending runs are found and merged instead of comparison-sorting the whole list.
  std::vector<std::size_t> run_starts;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || before(entries[i], entries[i - 1])) run_starts.push_back(i);
  }
  if (run_starts.size() <= 1) return;
  constexpr std::size_t kMostRunsToMerge = 256;
  if (run_starts.size() > kMostRunsToMerge) {
    std::stable_sort(entries.begin(), entries.end(), before);
    return;
  }
  // The merge orders light heads of the runs in a min-heap on (hi, lo, key, run), so equal
  // keys keep run order; the entries themselves are then moved once each, in place.
  struct Head {
    std::uint64_t hi, lo, key;
    std::size_t run, at, end;
  };
  auto after = [](const Head& a, const Head& b) {
    return std::tie(a.hi, a.lo, a.key, a.run) > std::tie(b.hi, b.lo, b.key, b.run);
  };
  std::vector<Head> heap;
  heap.reserve(run_starts.size());
  for (std::size_t r = 0; r < run_starts.size(); ++r) {
    const std::size_t at = run_starts[r];
    const std::size_t end = r + 1 < run_starts.size() ? run_starts[r + 1] : entries.size();
    heap.push_back({entries[at].hi, entries[at].lo, entries[at].key, r, at, end});
  }
  std::make_heap(heap.begin(), heap.end(), after);
  std::vector<std::size_t> source;  // source[i]: the entry that belongs at i
  source.reserve(entries.size());
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    Head& head = heap.back();
    source.push_back(head.at);
    if (++head.at == head.end) {
      heap.pop_back();
      continue;
    }
    const StateEntry& next = entries[head.at];
    head.hi = next.hi;
    head.lo = next.lo;
    head.key = next.key;
    std::push_heap(heap.begin(), heap.end(), after);
  }
  // Follow each cycle of the permutation; a placed slot is marked by pointing at itself.
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == i) continue;
    StateEntry held = std::move(entries[i]);
    std::size_t at = i;
    while (source[at] != i) {
      const std::size_t from = source[at];
      entries[at] = std::move(entries[from]);
      source[at] = at;
      at = from;
    }
    entries[at] = std::move(held);
    source[at] = at;
  }
}

std::vector<std::uint8_t> EncodeSnapshot(const Snapshot& snapshot) {
  BitWriter writer;
  std::size_t size = sizeof kSnapshotMagic + 1 + 10 + 8 + 10;
  for (const StateEntry& entry : snapshot.entries) size += 24 + 10 + entry.bytes.size();
  writer.bytes.reserve(size);

  WriteBytes(writer, kSnapshotMagic, sizeof kSnapshotMagic);
  WriteVarint(writer, kSnapshotVersion);
  WriteVarint(writer, snapshot.tick);
  WriteU64(writer, snapshot.origin);
  WriteVarint(writer, snapshot.entries.size());
  for (const StateEntry& entry : snapshot.entries) {
    WriteU64(writer, entry.hi);
    WriteU64(writer, entry.lo);
    WriteU64(writer, entry.key);
    WriteVarint(writer, entry.bytes.size());
    WriteBytes(writer, entry.bytes.data(), entry.bytes.size());
  }
  return std::move(writer.bytes);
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
  while (parsed.entries.size() < count) {
    StateEntry entry;
    entry.hi = ReadU64(reader);
    entry.lo = ReadU64(reader);
    entry.key = ReadU64(reader);
    const std::uint64_t length = ReadVarint(reader);
    if (!reader.ok) {
      return Refuse(error, fmt::format("entry {} of {} is cut off", parsed.entries.size(), count));
    }
    const std::uint64_t left = bytes.size() - reader.pos / 8;
    if (length > left) {
      return Refuse(error, fmt::format("entry {} of {} claims {} bytes, {} remain",
                                       parsed.entries.size(), count, length, left));
    }
    entry.bytes.resize(static_cast<std::size_t>(length));
    ReadBytes(reader, entry.bytes.data(), entry.bytes.size());
    entry.component = 0;
    entry.kind = static_cast<std::uint8_t>(EntryKind::Added);
    parsed.entries.push_back(std::move(entry));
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
