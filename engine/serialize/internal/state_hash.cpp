#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/internal/digest_feed.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

namespace kemlin::serialize {

DigestFeed::DigestFeed() : xxh_(XXH3_createState()) {
  if (xxh_ == nullptr) throw std::bad_alloc();
  XXH3_64bits_reset(xxh_);
}

DigestFeed::~DigestFeed() { XXH3_freeState(xxh_); }

void DigestFeed::Reset() {
  used_ = 0;
  XXH3_64bits_reset(xxh_);
}

void DigestFeed::Flush() {
  if (used_ != 0) XXH3_64bits_update(xxh_, buffer_, used_);
  used_ = 0;
}

void DigestFeed::Bytes(const std::uint8_t* bytes, std::size_t size) {
  if (size <= kRoom) {
    std::memcpy(Room(size), bytes, size);
    return;
  }
  Flush();
  XXH3_64bits_update(xxh_, bytes, size);
}

std::uint64_t DigestFeed::Digest() {
  Flush();
  return XXH3_64bits_digest(xxh_);
}

namespace {

bool BytesBefore(const RowRef& a, const RowRef& b) {
  return std::lexicographical_compare(a.bytes, a.bytes + a.size, b.bytes, b.bytes + b.size);
}

}  // namespace

void SortRows(std::vector<RowRef>& rows, std::vector<RowRef>& scratch) {
  const std::size_t n = rows.size();
  if (n < 256) {
    std::sort(rows.begin(), rows.end(), [](const RowRef& a, const RowRef& b) {
      if (a.hi != b.hi) return a.hi < b.hi;
      if (a.lo != b.lo) return a.lo < b.lo;
      return BytesBefore(a, b);
    });
    return;
  }
  // A stable radix sort on (hi, lo), least significant byte first, with a pass only for the
  // bytes in which some keys differ: identities of one kind share most of their bytes, so
  // a few passes replace a comparison sort's log n rounds of cache misses.
  std::uint64_t hi_differs = 0;
  std::uint64_t lo_differs = 0;
  for (const RowRef& row : rows) {
    hi_differs |= row.hi ^ rows[0].hi;
    lo_differs |= row.lo ^ rows[0].lo;
  }
  scratch.resize(n);
  RowRef* from = rows.data();
  RowRef* to = scratch.data();
  for (int pass = 0; pass < 16; ++pass) {
    const bool high = pass >= 8;
    const int shift = 8 * (pass % 8);
    if ((((high ? hi_differs : lo_differs) >> shift) & 0xff) == 0) continue;
    auto digit = [&](const RowRef& row) { return ((high ? row.hi : row.lo) >> shift) & 0xff; };
    std::size_t at[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++at[digit(from[i])];
    std::size_t sum = 0;
    for (std::size_t& slot : at) {
      const std::size_t count = slot;
      slot = sum;
      sum += count;
    }
    for (std::size_t i = 0; i < n; ++i) to[at[digit(from[i])]++] = from[i];
    std::swap(from, to);
  }
  if (from != rows.data()) std::copy(from, from + n, rows.data());
  // Rows of one key are ordered by their bytes.
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && rows[j].hi == rows[i].hi && rows[j].lo == rows[i].lo) ++j;
    if (j - i > 1) std::sort(rows.begin() + static_cast<std::ptrdiff_t>(i), rows.begin() + static_cast<std::ptrdiff_t>(j), BytesBefore);
    i = j;
  }
}

std::uint64_t ComponentDigest(DigestFeed& feed, std::uint64_t component_key, const std::vector<RowRef>& rows) {
  feed.Reset();
  feed.U64(component_key);
  // Sorted rows point all over the columns: ask for the bytes of rows a little ahead.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i + kAhead < rows.size()) __builtin_prefetch(rows[i + kAhead].bytes);
    const RowRef& row = rows[i];
    FeedRow(feed, row.hi, row.lo, row.bytes, row.size);
  }
  return feed.Digest();
}

std::uint64_t BlockDigest(DigestFeed& feed, std::uint64_t block_key, const std::vector<StateChunk>& chunks) {
  feed.Reset();
  feed.U64(block_key);
  for (const StateChunk& chunk : chunks) {
    feed.U64(kChunkMarker);
    feed.U64(chunk.key);
    feed.U64(chunk.bytes.size());
    if (!chunk.bytes.empty()) feed.Bytes(chunk.bytes.data(), chunk.bytes.size());
  }
  return feed.Digest();
}

struct StateDigest::State {
  DigestFeed feed;
  std::vector<RowRef> refs;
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
  std::vector<RowRef>& refs = state_->refs;
  refs.clear();
  for (const StateRow& row : rows) refs.push_back({row.hi, row.lo, row.bytes.data(), row.bytes.size()});
  return ComponentDigest(state_->feed, component_key, refs);
}

std::uint64_t StateDigest::BlockPart(std::uint64_t block_key, std::vector<StateChunk>& chunks) {
  SortStateChunks(chunks);
  return BlockDigest(state_->feed, block_key, chunks);
}

void SortStateParts(std::vector<StatePart>& parts) {
  std::stable_sort(parts.begin(), parts.end(),
                   [](const StatePart& a, const StatePart& b) { return a.key < b.key; });
}

std::uint64_t HashStateParts(std::span<const StatePart> parts) {
  DigestFeed feed;
  for (const StatePart& part : parts) feed.U64(part.digest);
  return feed.Digest();
}

}  // namespace kemlin::serialize
