#pragma once

// The streaming digest behind the state walk's parts. Words and bytes are gathered in a
// buffer and handed to XXH3 in large pieces: streaming XXH3 gives the same digest for the
// same byte sequence however it is split, and many 8-byte updates cost more than the
// hashing itself.

#include "engine/serialize/api/state_store.h"

#include <xxhash.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kemlin::serialize {

class DigestFeed {
 public:
  // The most bytes Room hands out at once.
  static constexpr std::size_t kRoom = 1024;

  DigestFeed();
  ~DigestFeed();
  DigestFeed(const DigestFeed&) = delete;
  DigestFeed& operator=(const DigestFeed&) = delete;

  // Starts a new digest.
  void Reset();
  // The value as 8 bytes, least significant first.
  void U64(std::uint64_t value) {
    std::uint8_t* out = Room(8);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &value, 8);  // one store; the shifting loop stayed a loop at -O2
    } else {
      for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
  void Bytes(const std::uint8_t* bytes, std::size_t size);
  // The next `size` (at most kRoom) bytes of the digest's input, for the caller to fill.
  std::uint8_t* Room(std::size_t size) {
    if (used_ + size > kBuffer) Flush();
    std::uint8_t* out = buffer_ + used_;
    used_ += size;
    return out;
  }
  // The buffer's free space, at least `size` (at most kRoom) bytes, for a caller that
  // fills many rows at once with no bookkeeping per row; Commit says how much it filled.
  std::span<std::uint8_t> Space(std::size_t size) {
    if (used_ + size > kBuffer) Flush();
    return {buffer_ + used_, kBuffer - used_};
  }
  void Commit(std::size_t filled) { used_ += filled; }
  std::uint64_t Digest();

 private:
  static constexpr std::size_t kBuffer = 16 * 1024;
  void Flush();

  XXH3_state_t* xxh_;
  std::size_t used_ = 0;
  alignas(64) std::uint8_t buffer_[kBuffer];
};

// One row of a component part: its entity key and its encoded value.
struct RowRef {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
};

// Orders rows by (hi, lo, value bytes as unsigned, a prefix first): the order in which a
// component part digests them. Rows equal in all three digest alike, so any order of them
// will do. `scratch` is working room the caller may keep between calls.
void SortRows(std::vector<RowRef>& rows, std::vector<RowRef>& scratch);

// One row of a component part as the digest reads it: hi, lo, byte count, bytes.
inline void FeedRow(DigestFeed& feed, std::uint64_t hi, std::uint64_t lo, const std::uint8_t* bytes,
                    std::size_t size) {
  feed.U64(hi);
  feed.U64(lo);
  feed.U64(size);
  if (size != 0) feed.Bytes(bytes, size);
}

// The digest of the component key and its rows in the order given.
std::uint64_t ComponentDigest(DigestFeed& feed, std::uint64_t component_key, const std::vector<RowRef>& rows);

// The digest of the block key and every chunk, in the order given (sorted by key), as
// kChunkMarker, its key, its byte count and its bytes.
std::uint64_t BlockDigest(DigestFeed& feed, std::uint64_t block_key, const std::vector<StateChunk>& chunks);

}  // namespace kemlin::serialize
