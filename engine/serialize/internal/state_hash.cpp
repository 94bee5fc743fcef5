#include "engine/serialize/api/state_hash.h"

#include <xxhash.h>

#include <algorithm>
#include <new>
#include <tuple>

namespace kemlin::serialize {
namespace {

void FeedU64(XXH3_state_t* state, std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  XXH3_64bits_update(state, bytes, sizeof bytes);
}

void FeedBytes(XXH3_state_t* state, const std::vector<std::uint8_t>& bytes) {
  FeedU64(state, bytes.size());
  if (!bytes.empty()) XXH3_64bits_update(state, bytes.data(), bytes.size());
}

}  // namespace

struct StateDigest::State {
  XXH3_state_t* xxh;

  State() : xxh(XXH3_createState()) {
    if (xxh == nullptr) throw std::bad_alloc();
  }
  ~State() { XXH3_freeState(xxh); }
};

std::uint64_t KeyOfText(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

std::uint64_t BlockKey(std::string_view name) { return KeyOfText(name); }

void SortStateChunks(std::vector<StateChunk>& chunks) {
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const StateChunk& a, const StateChunk& b) { return a.key < b.key; });
}

StateDigest::StateDigest() : state_(std::make_unique<State>()) {}
StateDigest::~StateDigest() = default;

std::uint64_t StateDigest::ComponentPart(std::uint64_t component_key, std::vector<StateRow>& rows) {
  // std::vector<uint8_t> compares lexicographically as unsigned bytes, a prefix first.
  std::sort(rows.begin(), rows.end(), [](const StateRow& a, const StateRow& b) {
    return std::tie(a.hi, a.lo, a.bytes) < std::tie(b.hi, b.lo, b.bytes);
  });
  XXH3_64bits_reset(state_->xxh);
  FeedU64(state_->xxh, component_key);
  for (const StateRow& row : rows) {
    FeedU64(state_->xxh, row.hi);
    FeedU64(state_->xxh, row.lo);
    FeedBytes(state_->xxh, row.bytes);
  }
  return XXH3_64bits_digest(state_->xxh);
}

std::uint64_t StateDigest::BlockPart(std::uint64_t block_key, std::vector<StateChunk>& chunks) {
  SortStateChunks(chunks);
  XXH3_64bits_reset(state_->xxh);
  FeedU64(state_->xxh, block_key);
  for (const StateChunk& chunk : chunks) {
    FeedU64(state_->xxh, kChunkMarker);
    FeedU64(state_->xxh, chunk.key);
    FeedBytes(state_->xxh, chunk.bytes);
  }
  return XXH3_64bits_digest(state_->xxh);
}

void SortStateParts(std::vector<StatePart>& parts) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const StatePart& a, const StatePart& b) { return a.key < b.key; });
}

std::uint64_t HashStateParts(std::span<const StatePart> parts) {
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(state);
  for (const StatePart& part : parts) FeedU64(state, part.digest);
  const std::uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

}  // namespace kemlin::serialize
