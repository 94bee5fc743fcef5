#include "engine/text/api/fnv1a.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kemlin::text {
namespace {

// The published FNV-1a 64-bit test vectors.
TEST(Fnv1a64, MatchesThePublishedVectors) {
  EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(Fnv1a64, FeedingValuesIsHashingTheirBytesInOrder) {
  std::uint64_t fed = kFnv1aBasis;
  Fnv1a64Feed(fed, std::uint16_t{0x6261});  // "ab" in memory on a little-endian host
  Fnv1a64Feed(fed, 'c');
  EXPECT_EQ(fed, Fnv1a64("abc"));
  EXPECT_EQ(Fnv1a64("bar", Fnv1a64("foo")), Fnv1a64("foobar"));
}

}  // namespace
}  // namespace kemlin::text
