#include "engine/serialize/api/state_hash.h"
#include "engine/serialize/api/state_world.h"
#include "engine/serialize/internal/digest_feed.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>

namespace kemlin::serialize {
namespace {

// The walk's key of a row read from its table (as StableIdOf would give it).
inline EntityKey KeyOfRow(const RowBlock& rows, std::size_t row) {
  return rows.ids != nullptr ? WalkEntityKey(true, rows.ids[row].hi, rows.ids[row].lo, rows.entities[row])
                             : EntityKey{kEntityMarker, rows.entities[row]};
}

const void* ValueOfRow(const RowBlock& rows, std::size_t row, std::uint64_t size) {
  return rows.values != nullptr && size != 0 ? rows.values + row * size : nullptr;
}

// Copies a few bytes with fixed-size moves (overlapping where the count falls between):
// a library call per row cost more than the copy.
inline void CopySmall(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  if (n > 32) {
    std::memcpy(out, in, n);
  } else if (n >= 16) {
    std::memcpy(out, in, 16);
    std::memcpy(out + n - 16, in + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  }
}

// A row's hi, lo and byte count, as they precede its bytes.
constexpr std::size_t kRowHead = 24;

// Three words, least significant byte first. Stored one by one: gathered in an array
// first, they were read back as one wide load that waited on the narrow stores.
inline void PutRowHead(std::uint8_t* out, std::uint64_t hi, std::uint64_t lo, std::uint64_t size) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &hi, 8);
    std::memcpy(out + 8, &lo, 8);
    std::memcpy(out + 16, &size, 8);
  } else {
    for (int i = 0; i < 8; ++i) {
      out[i] = static_cast<std::uint8_t>(hi >> (8 * i));
      out[8 + i] = static_cast<std::uint8_t>(lo >> (8 * i));
      out[16 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
  }
}

// A component's values as the digest sees them: in normal mode, value traits applied.
// A codec of whole-byte copies (a component without value traits) copies straight into
// the digest's buffer, its adjacent members as one span, with no bit writer between.
class RowEncoder {
 public:
  RowEncoder(const ValueCodec& codec, std::uint64_t size) : codec_(codec), size_(size) {
    const std::optional<std::size_t> copy = ByteCopySize(codec);
    if (!copy || *copy + kRowHead > DigestFeed::kRoom) return;
    copy_size_ = *copy;
    for (const CodecStep& step : codec.steps) {
      if (!spans_.empty() && spans_.back().offset + spans_.back().size == step.offset) {
        spans_.back().size += step.size;
      } else {
        spans_.push_back({step.offset, step.size});
      }
    }
  }

  // One row: its key, byte count and encoded value (none for a tag).
  void Feed(DigestFeed& feed, EntityKey key, const void* value) {
    if (size_ == 0 || value == nullptr) {
      FeedRow(feed, key.hi, key.lo, nullptr, 0);
    } else if (copy_size_) {
      feed.U64(key.hi);
      feed.U64(key.lo);
      feed.U64(*copy_size_);
      std::uint8_t* out = feed.Room(*copy_size_);
      const auto* base = static_cast<const std::uint8_t*>(value);
      for (const Span& span : spans_) {
        CopySmall(out, base + span.offset, span.size);
        out += span.size;
      }
    } else {
      writer_.Clear();
      EncodeValue(codec_, value, writer_);
      FeedRow(feed, key.hi, key.lo, writer_.bytes.data(), writer_.bytes.size());
    }
  }

  // Feeds the block's rows while their keys rise above `last` (any key when `count` is 0),
  // counting them; false at the first row whose key does not.
  bool FeedRising(DigestFeed& feed, const RowBlock& rows, std::uint64_t& count, EntityKey& last) {
    if (spans_.size() == 1 && rows.values != nullptr && size_ != 0) {
      return rows.ids != nullptr ? CopyRising<true>(feed, rows, count, last)
                                 : CopyRising<false>(feed, rows, count, last);
    }
    for (std::size_t row = 0; row < rows.count; ++row) {
      const EntityKey key = KeyOfRow(rows, row);
      if (count != 0 && !(std::tie(last.hi, last.lo) < std::tie(key.hi, key.lo))) return false;
      Feed(feed, key, ValueOfRow(rows, row, size_));
      last = key;
      ++count;
    }
    return true;
  }

  // FeedRising for the usual row, a value of adjacent members: rows are written in runs
  // through a local cursor with fixed-size stores. Byte stores may alias anything, so
  // bookkeeping kept in the feed or the block would be reloaded after every row.
  template <bool kIds>
  bool CopyRising(DigestFeed& feed, const RowBlock& rows, std::uint64_t& count, EntityKey& last) {
    const std::size_t n = *copy_size_;
    const std::size_t stride = kRowHead + n;
    const std::size_t size = size_;
    const std::uint64_t* entities = rows.entities;
    const StableIdWords* ids = rows.ids;
    const std::uint8_t* values = rows.values + spans_[0].offset;
    const std::size_t total = rows.count;
    std::uint64_t seen = count;
    EntityKey previous = last;
    bool rising = true;
    std::size_t row = 0;
    while (row < total && rising) {
      const std::span<std::uint8_t> space = feed.Space(stride);
      const std::size_t end = row + std::min(total - row, space.size() / stride);
      std::uint8_t* out = space.data();
      for (; row < end; ++row) {
        EntityKey key{kEntityMarker, entities[row]};
        if constexpr (kIds) key = WalkEntityKey(true, ids[row].hi, ids[row].lo, entities[row]);
        if (seen != 0 && !(std::tie(previous.hi, previous.lo) < std::tie(key.hi, key.lo))) {
          rising = false;
          break;
        }
        PutRowHead(out, key.hi, key.lo, n);
        CopySmall(out + kRowHead, values + row * size, n);
        out += stride;
        previous = key;
        ++seen;
      }
      feed.Commit(static_cast<std::size_t>(out - space.data()));
    }
    count = seen;
    last = previous;
    return rising;
  }

  // Where a value's encoding already lies in the column (one span of members), else null;
  // its length is InPlaceSize.
  const std::uint8_t* InPlace(const void* value) const {
    if (spans_.size() != 1 || value == nullptr || size_ == 0) return nullptr;
    return static_cast<const std::uint8_t*>(value) + spans_[0].offset;
  }
  std::size_t InPlaceSize() const { return spans_[0].size; }

  // Appends the encoded value to `arena`; returns its byte count.
  std::size_t Append(const void* value, std::vector<std::uint8_t>& arena) {
    if (size_ == 0 || value == nullptr) return 0;
    writer_.Clear();
    EncodeValue(codec_, value, writer_);
    arena.insert(arena.end(), writer_.bytes.begin(), writer_.bytes.end());
    return writer_.bytes.size();
  }

 private:
  const ValueCodec& codec_;
  std::uint64_t size_;
  std::optional<std::size_t> copy_size_;
  struct Span {
    std::size_t offset;
    std::size_t size;
  };
  std::vector<Span> spans_;  // the copy's members, adjacent ones merged
  BitWriter writer_;
};

// What one walk reuses from component to component.
struct WalkBuffers {
  DigestFeed feed;
  std::vector<RowBlock> blocks;
  std::vector<RowRef> rows;
  std::vector<RowRef> scratch;
  std::vector<std::uint8_t> arena;
};

// The digest of a non-singleton component's rows and their count. Tables usually hold
// their entities in key order (entities made in identity order), so the rows are fed
// straight from the columns while the keys keep rising; only when they do not (or two
// rows share a key, ordered by their bytes) are the rows encoded, sorted and fed again.
std::pair<std::uint64_t, std::uint64_t> RowsPart(const StateWorld& world, const WorldComponent& component,
                                                 std::uint64_t component_key, RowEncoder& encoder,
                                                 WalkBuffers& buffers) {
  buffers.blocks.clear();
  world.EachRowBlock(component.id, [&](const RowBlock& rows) { buffers.blocks.push_back(rows); });

  DigestFeed& feed = buffers.feed;
  feed.Reset();
  feed.U64(component_key);
  std::uint64_t count = 0;
  bool rising = true;
  EntityKey last{};
  for (const RowBlock& rows : buffers.blocks) {
    rising = encoder.FeedRising(feed, rows, count, last);
    if (!rising) break;
  }
  if (rising) return {feed.Digest(), count};

  std::vector<RowRef>& refs = buffers.rows;
  std::vector<std::uint8_t>& arena = buffers.arena;
  std::size_t total = 0;
  for (const RowBlock& rows : buffers.blocks) total += rows.count;
  refs.clear();
  refs.reserve(total);
  arena.clear();
  for (const RowBlock& rows : buffers.blocks) {
    for (std::size_t row = 0; row < rows.count; ++row) {
      const EntityKey key = KeyOfRow(rows, row);
      const void* value = ValueOfRow(rows, row, component.size);
      if (const std::uint8_t* in_place = encoder.InPlace(value)) {
        refs.push_back({key.hi, key.lo, in_place, encoder.InPlaceSize()});
      } else {
        refs.push_back({key.hi, key.lo, nullptr, encoder.Append(value, arena)});
      }
    }
  }
  // The arena has stopped growing: point the rows encoded into it there.
  std::size_t at = 0;
  for (RowRef& ref : refs) {
    if (ref.bytes != nullptr) continue;
    ref.bytes = arena.data() + at;
    at += ref.size;
  }
  SortRows(refs, buffers.scratch);
  return {ComponentDigest(feed, component_key, refs), refs.size()};
}

}  // namespace

std::vector<StatePart> CollectStateParts(const StateWorld& world, StateSelection selection) {
  std::vector<StatePart> parts;
  if (selection.Bits() == 0) return parts;

  struct Chosen {
    std::uint64_t key;
    const WorldComponent* component;
  };
  const std::vector<WorldComponent> components = world.StateComponents();
  std::vector<Chosen> chosen;
  for (const WorldComponent& component : components) {
    if (selection.SelectsComponent(component.persistent, component.scope)) {
      chosen.push_back({KeyOfText(component.name), &component});
    }
  }
  std::sort(chosen.begin(), chosen.end(), [](const Chosen& a, const Chosen& b) {
    return std::tie(a.key, a.component->id) < std::tie(b.key, b.component->id);
  });

  const auto buffers = std::make_unique<WalkBuffers>();
  for (const Chosen& entry : chosen) {
    const WorldComponent& component = *entry.component;
    // Normal mode: the digest sees values as their value traits quantise them.
    const ValueCodec codec =
        component.size != 0 ? world.CompileCodec(component.id, false) : ValueCodec{};
    RowEncoder encoder(codec, component.size);
    std::uint64_t digest = 0;
    std::uint64_t count = 0;
    if (component.singleton) {
      // A singleton's value is world state like any other; it is keyed as in snapshots.
      DigestFeed& feed = buffers->feed;
      feed.Reset();
      feed.U64(entry.key);
      if (const auto value = world.SingletonValue(component.id)) {
        encoder.Feed(feed, {kSingletonMarker, entry.key}, *value);
        count = 1;
      }
      digest = feed.Digest();
    } else {
      std::tie(digest, count) = RowsPart(world, component, entry.key, encoder, *buffers);
    }
    parts.push_back({entry.key, component.name, count, digest});
  }

  for (BlockState& block : world.CollectBlocks(selection)) {
    // Blocks come with their chunks sorted by key; a stable sort keeps equal keys' order.
    SortStateChunks(block.chunks);
    parts.push_back({block.key, block.name, block.chunks.size(), BlockDigest(buffers->feed, block.key, block.chunks)});
  }
  SortStateParts(parts);
  return parts;
}

std::uint64_t HashState(const StateWorld& world, StateSelection selection) {
  return HashStateParts(CollectStateParts(world, selection));
}

}  // namespace kemlin::serialize
