#pragma once

// Snapshots: one saved world state in memory, and its ".kmsnap" file form.
//
// File layout, every field byte-aligned (u64: eight bytes, least significant first;
// varint: unsigned LEB128 of at most ten bytes):
//   "KMKMSNAP" | varint version (1) | varint tick | u64 origin | varint count |
//   count x { u64 hi | u64 lo | u64 key | varint length | length bytes }
// Nothing follows the last entry: no checksum, no alignment, no per-entry version.

#include "engine/serialize/api/entry_bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kemlin::serialize {

// The entity-key forms, told apart by `hi` masked with kEntityKeyMask. Writers store the
// exact marker words; readers classify by the masked value.
inline constexpr std::uint64_t kEntityKeyMask = 0x80000000ffffffffull;
inline constexpr std::uint64_t kChunkMarker = 0x80000000fffffffdull;      // lo: chunk key
inline constexpr std::uint64_t kSingletonMarker = 0x80000000fffffffeull;  // lo: component key
inline constexpr std::uint64_t kEntityMarker = 0x80000000ffffffffull;     // lo: ECS id
// Every bit of this is set in `hi` of both entity-marker forms (and nowhere else among
// the markers), which is how a restore tells raw-id keys from stable identities.
inline constexpr std::uint64_t kEntityMarkerBits = 0x80000000fffffffeull;

enum class EntityKeyForm : std::uint8_t { StableId, Chunk, Entity, Singleton };

constexpr EntityKeyForm FormOfEntityKey(std::uint64_t hi) {
  switch (hi & kEntityKeyMask) {
    case kChunkMarker:
      return EntityKeyForm::Chunk;
    case kSingletonMarker:
      return EntityKeyForm::Singleton;
    case kEntityMarker:
      return EntityKeyForm::Entity;
    default:
      return EntityKeyForm::StableId;
  }
}

enum class EntryKind : std::uint8_t { Removed = 0, Added = 1, Changed = 2 };

// One keyed piece of world state; shared with the delta stream.
struct StateEntry {
  std::uint64_t hi = 0;  // entity key, first word (or a marker)
  std::uint64_t lo = 0;  // entity key, second word
  std::uint64_t key = 0;        // component key, or block key for chunks
  std::uint64_t component = 0;  // ECS id in the running world; never written to a file
  std::uint8_t kind = static_cast<std::uint8_t>(EntryKind::Added);  // not written to a file
  EntryBytes bytes;  // encoded value (empty for tags) or chunk bytes

  friend bool operator==(const StateEntry&, const StateEntry&) = default;
};

struct Snapshot {
  std::uint64_t tick = 0;
  std::uint64_t origin = 0;
  std::vector<StateEntry> entries;  // saved sorted by (hi, lo, key); read in any order
};

inline constexpr char kSnapshotMagic[8] = {'K', 'M', 'K', 'M', 'S', 'N', 'A', 'P'};
inline constexpr std::uint64_t kSnapshotVersion = 1;
inline constexpr const char* kSnapshotExtension = ".kmsnap";

// Sorts entries ascending by (hi, lo, key) as unsigned numbers.
void SortStateEntries(std::vector<StateEntry>& entries);

// The whole file image.
std::vector<std::uint8_t> EncodeSnapshot(const Snapshot& snapshot);

// Writes the file image to a temporary sibling and renames it over `path`, so a failed
// write leaves any previous file intact. Returns "" or "could not write " + path.
std::string WriteSnapshotFile(const std::string& path, const Snapshot& snapshot);

// Decodes a whole file image. True only for a complete snapshot of version 1; `out` is
// replaced only then and left as it was on refusal. `error`, when given, receives why the
// bytes were refused ("" on success).
bool ParseSnapshot(std::span<const std::uint8_t> bytes, Snapshot& out, std::string* error = nullptr);
bool ParseSnapshot(std::span<const std::byte> bytes, Snapshot& out, std::string* error = nullptr);

// Origin of a snapshot taken from a world: identifies the world object, its generation and
// the process, so raw entity ids are only trusted where they were taken. The generation
// keeps a later world created at the same address from matching.
std::uint64_t SnapshotOrigin(const void* world, std::uint64_t world_generation);
// Process-wide, fixed at first use (thread-safe): the monotonic clock in nanoseconds.
std::uint64_t RunStamp();

}  // namespace kemlin::serialize
