#include "engine/procgen/api/cell_key.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <limits>
#include <stdexcept>

namespace kemlin::procgen {
namespace {

TEST(HashValue, MatchesTheReferenceTable) {
  const std::uint64_t expected[] = {0xB70FB2CC55AF013Full, 0x90FA784DFF59DF1Dull, 0x927C0B9C27329E1Full,
                                    0x7E250F66B56985A6ull, 0x63C2CD748C63AF7Cull, 0x7D5A62C8A99A1F37ull,
                                    0x1A0AF84233371041ull};
  for (std::uint64_t v = 0; v < 7; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(HashValue(v), expected[v]);
  }
  EXPECT_EQ(HashChain(0xB1E00015E0000001ull).value(), 0x2AAF82FE5649BA5Full);
}

TEST(HashChain, AddContinuesFromAnyValue) {
  const std::uint64_t value = HashChain(7).Add(1).value();
  EXPECT_EQ(value, Mix64(HashValue(7) ^ HashValue(1)));
  EXPECT_EQ(HashChain(7).Add(1).Add(2).value(), HashChain::Continue(value).Add(2).value());
  EXPECT_EQ(CellSeed(99, CellKey{1, 1, 6, 0, 0, 3, 4}),
            Mix64(HashValue(99) ^ HashValue(HashCellKey(CellKey{1, 1, 6, 0, 0, 3, 4}))));
}

TEST(CellKey, ReservedFieldsTakePartInEqualityOnly) {
  const CellKey plain{2, 1, 6, 0, 0, 10, -20};
  CellKey a = plain;
  a.reserved_a = 5;
  CellKey b = plain;
  b.reserved_b = -3;
  for (const CellKey& other : {a, b}) {
    EXPECT_NE(other, plain);
    EXPECT_EQ(HashCellKey(other), HashCellKey(plain));
  }
}

TEST(CellKey, SignedFieldsWidenWithTheirSign) {
  const CellKey key{1, 2, 3, 0, 0, -1, -2};
  // The chain written out by its definition, with x and y widened to 64 bits.
  std::uint64_t h = HashValue(0);
  const std::uint64_t widened[] = {1, 2, 3, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull};
  for (const std::uint64_t v : widened) {
    h = Mix64(h ^ HashValue(v));
  }
  EXPECT_EQ(HashCellKey(key), h);
  EXPECT_NE(HashCellKey(key), HashChain(0).Add(1).Add(2).Add(3).Add(0xFFFFFFFFull).Add(0xFFFFFFFEull).value());
}

TEST(CellRing, ListsRowsFirstAroundTheKey) {
  const CellKey key{2, 6, 6, 0, 0, 10, 20};
  const std::vector<CellKey> ring = CellRing(key, 1);
  ASSERT_EQ(ring.size(), 9u);
  int index = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      SCOPED_TRACE(index);
      const CellKey& cell = ring[static_cast<std::size_t>(index++)];
      EXPECT_EQ(cell.x, 10 + dx);
      EXPECT_EQ(cell.y, 20 + dy);
      EXPECT_EQ(cell.domain, 2);
      EXPECT_EQ(cell.level, 6);
    }
  }
  EXPECT_EQ(ring[4], key);
  EXPECT_TRUE(CellRing(key, -1).empty());
  EXPECT_EQ(CellRing(key, 0), std::vector<CellKey>{key});
  EXPECT_EQ(CellRing(key, 2).size(), 25u);
}

TEST(CellRing, WrapsAtThirtyTwoBitsAndRefusesHugeRings) {
  const CellKey edge{1, 1, 0, 0, 0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()};
  const std::vector<CellKey> ring = CellRing(edge, 1);
  EXPECT_EQ(ring.front().y, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(ring.back().x, std::numeric_limits<std::int32_t>::min());
  // (2n + 1)² above 2^60 fails before anything is reserved.
  EXPECT_THROW(CellRing(edge, std::int64_t{1} << 29), std::length_error);
  EXPECT_THROW(CellRing(edge, std::numeric_limits<std::int64_t>::max() / 4), std::length_error);
}

TEST(MakePointId, IsTheSeededDigestWithTheTopBitCleared) {
  const CellKey key{2, 6, 6, 0, 0, -7, 3};
  int top_bits_in_digest = 0;
  for (std::uint64_t word = 0; word < 64; ++word) {
    SCOPED_TRACE(word);
    std::uint8_t bytes[16];
    const std::uint64_t hash = HashCellKey(key);
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<std::uint8_t>(hash >> (8 * i));
      bytes[8 + i] = static_cast<std::uint8_t>(word >> (8 * i));
    }
    const XXH128_hash_t digest = XXH3_128bits_withSeed(bytes, 16, 1234);
    top_bits_in_digest += static_cast<int>(digest.high64 >> 63);
    const PointId id = MakePointId(1234, key, word);
    EXPECT_EQ(id.w0 >> 63, 0u);
    EXPECT_EQ(id.w0, digest.high64 & 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(id.w1, digest.low64);
  }
  // The clearing was exercised.
  EXPECT_GT(top_bits_in_digest, 0);
}

TEST(PointPriorityAfter, IsAStrictTotalOrder) {
  const CellKey key{2, 6, 6, 0, 0, 1, 1};
  std::vector<PointId> ids;
  for (std::uint64_t word = 0; word < 40; ++word) ids.push_back(MakePointId(5, key, word));
  ids.push_back(PointId{ids[0].w0, ids[0].w1 + 1});
  for (const PointId& a : ids) {
    EXPECT_FALSE(PointPriorityAfter(a, a));
    for (const PointId& b : ids) {
      if (a == b) continue;
      EXPECT_NE(PointPriorityAfter(a, b), PointPriorityAfter(b, a));
    }
  }
  const auto p = [](const PointId& id) { return HashChain(0).Add(id.w0).Add(id.w1).Add(6).value(); };
  EXPECT_EQ(PointPriorityAfter(ids[0], ids[1]), p(ids[0]) > p(ids[1]));
}

}  // namespace
}  // namespace kemlin::procgen
