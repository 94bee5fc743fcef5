#include "engine/serialize/api/state_hash.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdint>
#include <vector>

namespace kemlin::serialize {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The digest input built by hand, then hashed in one shot.
struct Stream {
  Bytes bytes;
  Stream& U64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return *this;
  }
  Stream& Raw(const Bytes& raw) {
    bytes.insert(bytes.end(), raw.begin(), raw.end());
    return *this;
  }
  std::uint64_t Hash() const { return XXH3_64bits(bytes.data(), bytes.size()); }
};

TEST(StateHashTest, KeysOfTexts) {
  // XXH3-64 with seed 0 of zero bytes, as the xxHash reference gives it.
  constexpr std::uint64_t kHashOfNothing = 0x2d06800538d394c2ull;
  EXPECT_EQ(KeyOfText(""), kHashOfNothing);
  EXPECT_EQ(kEmptyTextKey, kHashOfNothing);
  EXPECT_EQ(HashStateParts({}), kHashOfNothing) << "nothing selected hashes zero bytes";
  const char* name = "kemlin::env::WeatherState";
  EXPECT_EQ(KeyOfText(name), XXH3_64bits(name, 25));
  EXPECT_EQ(BlockKey("kemlin::liquid::Tiles"), KeyOfText("kemlin::liquid::Tiles"));
  EXPECT_NE(KeyOfText("kemlin::env::WeatherState"), KeyOfText("::kemlin::env::WeatherState"));
}

TEST(StateHashTest, ComponentPartDigest) {
  StateDigest digest;
  std::vector<StateRow> none;
  EXPECT_EQ(digest.ComponentPart(77, none), Stream().U64(77).Hash());

  // Rows arrive in table order; the digest sees them by entity key, then value bytes, a
  // shorter prefix first.
  std::vector<StateRow> rows = {
      {9, 1, {0x02}},
      {kEntityMarker, 400, {}},
      {3, 8, {0x01, 0x00}},
      {3, 8, {0x01}},
  };
  const std::uint64_t expected = Stream()
                                     .U64(77)
                                     .U64(3).U64(8).U64(1).Raw({0x01})
                                     .U64(3).U64(8).U64(2).Raw({0x01, 0x00})
                                     .U64(9).U64(1).U64(1).Raw({0x02})
                                     .U64(kEntityMarker).U64(400).U64(0)
                                     .Hash();
  EXPECT_EQ(digest.ComponentPart(77, rows), expected);

  std::vector<StateRow> reversed(rows.rbegin(), rows.rend());
  EXPECT_EQ(digest.ComponentPart(77, reversed), expected) << "order of arrival does not matter";

  std::vector<StateRow> swapped = {{9, 1, {0x01}}, {3, 8, {0x02}}};
  std::vector<StateRow> original = {{9, 1, {0x02}}, {3, 8, {0x01}}};
  EXPECT_NE(digest.ComponentPart(77, swapped), digest.ComponentPart(77, original))
      << "swapping two values between entities changes the digest";
}

TEST(StateHashTest, BlockPartDigest) {
  StateDigest digest;
  std::vector<StateChunk> chunks = {{5, {0xAA}}, {2, {}}};
  const std::uint64_t expected = Stream()
                                     .U64(1234)
                                     .U64(kChunkMarker).U64(2).U64(0)
                                     .U64(kChunkMarker).U64(5).U64(1).Raw({0xAA})
                                     .Hash();
  EXPECT_EQ(digest.BlockPart(1234, chunks), expected);
  std::vector<StateChunk> empty;
  EXPECT_EQ(digest.BlockPart(1234, empty), Stream().U64(1234).Hash());
}

TEST(StateHashTest, HashFoldsDigestsInKeyOrder) {
  std::vector<StatePart> parts = {
      {30, "c", 1, 0x1111}, {10, "a", 0, 0x2222}, {20, "b", 5, 0x3333}};
  SortStateParts(parts);
  ASSERT_EQ(parts[0].key, 10u);
  ASSERT_EQ(parts[2].key, 30u);
  EXPECT_EQ(HashStateParts(parts), Stream().U64(0x2222).U64(0x3333).U64(0x1111).Hash());

  // Names and counts stay out of the hash; digests do not.
  std::vector<StatePart> renamed = parts;
  renamed[0].name = "other";
  renamed[0].count = 99;
  EXPECT_EQ(HashStateParts(renamed), HashStateParts(parts));
  std::vector<StatePart> changed = parts;
  changed[1].digest ^= 1;
  EXPECT_NE(HashStateParts(changed), HashStateParts(parts));
}

TEST(StateHashTest, WalkEntityKeys) {
  struct Case {
    bool has;
    std::uint64_t hi, lo, id;
    std::uint64_t want_hi, want_lo;
  };
  const Case cases[] = {
      {true, 7, 8, 500, 7, 8},
      {true, 0, 8, 500, 0, 8},
      {true, 0, 0, 500, kEntityMarker, 500},  // a zero identity counts as none
      {false, 7, 8, 500, kEntityMarker, 500},
  };
  for (const Case& c : cases) {
    const EntityKey key = WalkEntityKey(c.has, c.hi, c.lo, c.id);
    EXPECT_EQ(key.hi, c.want_hi);
    EXPECT_EQ(key.lo, c.want_lo);
  }
}

}  // namespace
}  // namespace kemlin::serialize
