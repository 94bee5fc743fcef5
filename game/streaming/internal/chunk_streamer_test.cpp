#include "game/streaming/api/chunk_streamer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace kemlin::streaming {
namespace {

ViewerChunk At(double x, double z) {
  const auto chunk = ChunkOfViewer({x, 0.0, z});
  EXPECT_TRUE(chunk.has_value()) << x << ", " << z;
  return chunk.value_or(ViewerChunk{});
}

TEST(ChunkStreamer, ViewerChunksRoundToCentimetresFirst) {
  struct Case {
    double x;
    std::int32_t chunk;
  };
  const Case cases[] = {{64.0, 1}, {63.99999, 1}, {63.99, 0}, {-0.004, 0}, {-0.005, 0}, {-0.006, -1},
                        {0.0, 0}, {-64.0, -1}, {-64.01, -2}, {10.0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.x, 0.0).chunk.x, c.chunk) << c.x;
    EXPECT_EQ(At(0.0, c.x).chunk.z, c.chunk) << c.x;
  }
}

TEST(ChunkStreamer, IgnoresViewersOutsideTheChunkRange) {
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e300, -1e300, 64.0 * 2147483648.0};
  for (double v : bad) {
    EXPECT_FALSE(ChunkOfViewer({v, 0.0, 0.0}).has_value()) << v;
    EXPECT_FALSE(ChunkOfViewer({0.0, 0.0, v}).has_value()) << v;
  }
  EXPECT_EQ(At(-64.0 * 2147483648.0, 0.0).chunk.x, std::numeric_limits<std::int32_t>::min());
}

TEST(ChunkStreamer, DiscSizesByRadius) {
  struct Case {
    std::int32_t radius;
    std::size_t count;
  };
  const Case cases[] = {{0, 1}, {1, 5}, {6, 113}, {9, 253}, {12, 441}, {14, 613}};
  const ViewerChunk viewers[] = {At(10.0, 10.0)};
  KnownChunks known;
  std::vector<std::uint64_t> out;
  for (const Case& c : cases) {
    CollectCandidates(viewers, c.radius, known, out);
    EXPECT_EQ(out.size(), c.count) << c.radius;
    EXPECT_EQ(std::set<std::uint64_t>(out.begin(), out.end()).size(), out.size());
  }
  // A typo of a radius does not walk millions of chunks.
  CollectCandidates(viewers, 100000, known, out);
  std::size_t disc64 = 0;
  for (int dz = -64; dz <= 64; ++dz)
    for (int dx = -64; dx <= 64; ++dx) disc64 += dx * dx + dz * dz <= 64 * 64;
  EXPECT_EQ(out.size(), disc64);
}

TEST(ChunkStreamer, CandidatesNearestFirstTiesByZThenX) {
  const ViewerChunk viewers[] = {At(10.0, 10.0)};
  KnownChunks known;
  std::vector<std::uint64_t> out;
  CollectCandidates(viewers, 1, known, out);
  const std::vector<std::uint64_t> expected = {ecs::ChunkKey({0, 0}), ecs::ChunkKey({0, -1}), ecs::ChunkKey({-1, 0}),
                                               ecs::ChunkKey({1, 0}), ecs::ChunkKey({0, 1})};
  EXPECT_EQ(out, expected);

  // Known chunks are skipped; two viewers in one chunk give each candidate once.
  known.Insert(ecs::ChunkKey({0, 0}));
  const ViewerChunk two[] = {At(10.0, 10.0), At(20.0, 30.0)};
  CollectCandidates(two, 1, known, out);
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(std::set<std::uint64_t>(out.begin(), out.end()).size(), 4u);
}

TEST(ChunkStreamer, KnownSetHoldsTheAllOnesKeyAndGrows) {
  KnownChunks known;
  const std::uint64_t all_ones = ecs::ChunkKey({-1, -1});
  EXPECT_FALSE(known.Contains(all_ones));
  known.Insert(all_ones);
  EXPECT_TRUE(known.Contains(all_ones));
  for (std::int32_t i = 0; i < 1000; ++i) known.Insert(ecs::ChunkKey({i, -i}));
  for (std::int32_t i = 0; i < 1000; ++i) EXPECT_TRUE(known.Contains(ecs::ChunkKey({i, -i}))) << i;
  EXPECT_FALSE(known.Contains(ecs::ChunkKey({1000, -1000})));
  EXPECT_EQ(known.size(), 1001u);

  // A viewer at (−1, −1) does not load that chunk again while it is known.
  const ViewerChunk viewers[] = {At(-10.0, -10.0)};
  std::vector<std::uint64_t> out;
  CollectCandidates(viewers, 0, known, out);
  EXPECT_TRUE(out.empty());
  known.Clear();
  EXPECT_EQ(known.size(), 0u);
  CollectCandidates(viewers, 0, known, out);
  EXPECT_EQ(out, std::vector<std::uint64_t>{all_ones});
}

TEST(ChunkStreamer, ReachIsInclusiveAtTheUnloadRadius) {
  const ViewerChunk viewers[] = {At(10.0, 10.0)};
  EXPECT_FALSE(OutOfReach(ecs::ChunkKey({14, 0}), viewers, 14));
  EXPECT_TRUE(OutOfReach(ecs::ChunkKey({15, 0}), viewers, 14));
  EXPECT_TRUE(OutOfReach(ecs::ChunkKey({0, 0}), {}, 14));
  // Far keys do not overflow back into reach.
  EXPECT_TRUE(OutOfReach(ecs::ChunkKey({std::numeric_limits<std::int32_t>::min(), 0}), viewers, 14));
}

}  // namespace
}  // namespace kemlin::streaming
