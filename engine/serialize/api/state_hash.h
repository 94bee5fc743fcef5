#pragma once

// The digests behind the world state hash. The walk turns each selected component and
// each selected state block into a part with an XXH3-64 digest of its canonically ordered
// content; the state hash is XXH3-64 of the parts' digests in ascending key order.
// Every u64 enters a digest as 8 bytes, least significant first; byte counts are u64.

#include "engine/serialize/api/state_store.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kemlin::serialize {

// XXH3-64 of no bytes: the key of a component without symbol or path, and the state hash
// of a world with nothing selected.
inline constexpr std::uint64_t kEmptyTextKey = 0x2d06800538d394c2ull;

// XXH3-64, seed 0, of the text's bytes (no terminator): component keys from a symbol or
// path, block keys from a name.
std::uint64_t KeyOfText(std::string_view text);

struct StatePart {
  std::uint64_t key = 0;  // component key or block key
  std::string name;       // the text the key was computed from
  std::uint64_t count = 0;   // rows (component) or chunks (block) hashed
  std::uint64_t digest = 0;

  friend bool operator==(const StatePart&, const StatePart&) = default;
};

// One entity's encoded value of one component.
struct StateRow {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  std::vector<std::uint8_t> bytes;  // empty for tags
};

struct EntityKey {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
};

// The walk's key of an entity: its stable identity when it has one that is not all zero,
// else kEntityMarker and its full ECS id. (Snapshots add a singleton form of their own.)
constexpr EntityKey WalkEntityKey(bool has_stable_id, std::uint64_t stable_hi,
                                  std::uint64_t stable_lo, std::uint64_t ecs_id) {
  if (has_stable_id && (stable_hi != 0 || stable_lo != 0)) return {stable_hi, stable_lo};
  return {kEntityMarker, ecs_id};
}

// One streaming XXH3 state reused for every part of a walk.
class StateDigest {
 public:
  StateDigest();
  ~StateDigest();
  StateDigest(const StateDigest&) = delete;
  StateDigest& operator=(const StateDigest&) = delete;

  // Sorts the rows by (hi, lo, value bytes), then digests the key and every row's hi, lo,
  // byte count and bytes. The value bytes only order rows with equal entity keys.
  std::uint64_t ComponentPart(std::uint64_t component_key, std::vector<StateRow>& rows);
  // Sorts the chunks by key, then digests the block key and every chunk as kChunkMarker,
  // its key, its byte count and its bytes.
  std::uint64_t BlockPart(std::uint64_t block_key, std::vector<StateChunk>& chunks);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ascending by key alone; parts with equal keys keep their order.
void SortStateParts(std::vector<StatePart>& parts);

// XXH3-64 of the parts' digests, in the order given.
std::uint64_t HashStateParts(std::span<const StatePart> parts);

}  // namespace kemlin::serialize
