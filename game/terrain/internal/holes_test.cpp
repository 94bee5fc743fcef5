#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "game/terrain/api/terrain.h"
#include "game/terrain/internal/cooked_shapes.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::terrain {
namespace {

HoleMask MaskWithBit(std::uint32_t bit) {
  HoleMask mask{};
  mask[bit / 64] |= std::uint64_t{1} << (bit % 64);
  return mask;
}

TEST(HoleBits, EachBitCutsItsSampleAndNoOther) {
  struct Case {
    std::uint32_t bit;
    std::int32_t row;     // along +z
    std::int32_t column;  // along +x
  };
  const Case cases[] = {{0, 0, 0}, {64, 0, 64}, {65, 1, 0}, {4224, 64, 64}, {2112, 32, 32}};
  for (const Case& c : cases) {
    const HoleMask mask = MaskWithBit(c.bit);
    const std::uint32_t sample = static_cast<std::uint32_t>(c.row * 65 + c.column);
    EXPECT_TRUE(IsHole(mask, sample)) << c.bit;
    std::uint32_t cut = 0;
    for (std::uint32_t i = 0; i < 4225; ++i) cut += IsHole(mask, i) ? 1 : 0;
    EXPECT_EQ(cut, 1u) << c.bit;
  }
}

TEST(HoleBits, BitsPastTheLastSampleAndShortSpansCutNothing) {
  HoleMask high{};
  high[66] = ~std::uint64_t{1};  // bits 4225 to 4287
  auto chunk = std::make_unique<worldgen::TerrainChunkData>();
  for (std::int32_t i = 0; i < worldgen::kChunkSampleCount; ++i) chunk->heights[i] = 100 + i;
  std::array<float, worldgen::kChunkSampleCount> with_high{};
  std::array<float, worldgen::kChunkSampleCount> without{};
  ChunkSamples(*chunk, high, with_high);
  ChunkSamples(*chunk, {}, without);
  EXPECT_EQ(with_high, without);
  EXPECT_FLOAT_EQ(without[0], 1.0f);
  EXPECT_FLOAT_EQ(without[4224], 43.24f);
  // A span of one word reaches samples 0 to 63 only.
  HoleMask all{};
  all.fill(~std::uint64_t{0});
  const HoleSpan one_word(all.data(), 1);
  EXPECT_TRUE(IsHole(one_word, 63));
  EXPECT_FALSE(IsHole(one_word, 64));
  EXPECT_FALSE(IsHole(all, 4225));
  std::array<float, worldgen::kChunkSampleCount> cut{};
  ChunkSamples(*chunk, all, cut);
  for (float s : cut) ASSERT_EQ(s, physics::kHoleSample);
}

TEST(HoleMasks, SlotsAreReusedLastFreedFirstWithTheirNewGeneration) {
  HoleMasks masks;
  const ChunkHoles first = masks.Add(MaskWithBit(1));
  EXPECT_EQ(first.slot, 0u);
  EXPECT_EQ(first.generation, 1u);
  std::array<ChunkHoles, 6> handles{};
  handles[0] = first;
  for (std::uint32_t i = 1; i < handles.size(); ++i) handles[i] = masks.Add(MaskWithBit(i + 1));
  masks.Release(handles[3]);
  masks.Release(handles[5]);
  const ChunkHoles a = masks.Add(MaskWithBit(100));
  const ChunkHoles b = masks.Add(MaskWithBit(101));
  EXPECT_EQ(a.slot, 5u);
  EXPECT_EQ(a.generation, 2u);
  EXPECT_EQ(b.slot, 3u);
  EXPECT_EQ(b.generation, 2u);
  // The released handles no longer resolve; the new ones see their own masks.
  EXPECT_TRUE(masks.Resolve(handles[3]).empty());
  EXPECT_TRUE(masks.Resolve(handles[5]).empty());
  ASSERT_EQ(masks.Resolve(a).size(), kHoleWords);
  EXPECT_TRUE(IsHole(masks.Resolve(a), 100));
  EXPECT_FALSE(IsHole(masks.Resolve(a), 6));
}

TEST(HoleMasks, InvalidHandlesResolveToNothingAndReleaseNothing) {
  HoleMasks masks;
  EXPECT_TRUE(masks.Resolve(ChunkHoles{0, 1}).empty());
  masks.Release(ChunkHoles{0, 1});
  EXPECT_TRUE(masks.free.empty());
  const ChunkHoles h = masks.Add(MaskWithBit(7));
  const ChunkHoles cases[] = {{h.slot, 0}, {h.slot, 2}, {1, 1}, {0xFFFFFFFFu, 1}};
  for (const ChunkHoles& bad : cases) {
    EXPECT_TRUE(masks.Resolve(bad).empty()) << bad.slot << "/" << bad.generation;
    masks.Release(bad);
  }
  EXPECT_TRUE(masks.free.empty());
  EXPECT_EQ(masks.generations, std::vector<std::uint32_t>{1});
  // Twice: the second release sees a newer generation.
  masks.Release(h);
  masks.Release(h);
  EXPECT_EQ(masks.generations, std::vector<std::uint32_t>{2});
  EXPECT_EQ(masks.free, std::vector<std::uint32_t>{0});
  // The bytes stay until the slot is taken again.
  EXPECT_TRUE(IsHole(masks.masks[0], 7));
}

TEST(HoleMasks, AMissingPoolIsMadeAlsoWhenTheFirstMaskIsSetFromASystem) {
  kecs::world world;
  ecs::Register<HoleMasks>(world);  // the type is known, the pool not yet set
  const kecs::entity a = world.entity();
  const kecs::entity b = world.entity();
  world.system("CutTwo").run([a, b](kecs::iter& it) {
    while (it.next()) {
    }
    SetChunkHoleMask(a, MaskWithBit(3));
    SetChunkHoleMask(b, MaskWithBit(7));
  });
  world.progress();
  ASSERT_TRUE(world.has<HoleMasks>());
  ASSERT_TRUE(a.has<ChunkHoles>());
  ASSERT_TRUE(b.has<ChunkHoles>());
  EXPECT_NE(a.get<ChunkHoles>()->slot, b.get<ChunkHoles>()->slot);
  EXPECT_TRUE(IsHole(ChunkHoleSpan(a), 3));
  EXPECT_TRUE(IsHole(ChunkHoleSpan(b), 7));
  EXPECT_FALSE(IsHole(ChunkHoleSpan(b), 3));
}

TEST(CookedShapes, ReleaseDropsTheShapeAndReuseKeepsTheNewGeneration) {
  internal::CookedShapes shapes;
  const std::array<float, 4> flat{0, 0, 0, 0};
  const physics::Shape shape = physics::World::HeightFieldShape({flat.data(), 4, 2, {1, 1, 1}});
  ASSERT_TRUE(shape);
  const internal::CookedCollider a = shapes.Store(11, shape);
  EXPECT_EQ(a.hash, 11u);
  EXPECT_EQ(a.slot, 0u);
  EXPECT_EQ(a.generation, 1u);
  EXPECT_EQ(shape.impl().use_count(), 2);
  shapes.Release(a);
  EXPECT_EQ(shape.impl().use_count(), 1);
  EXPECT_EQ(shapes.Resolve(a), nullptr);
  const internal::CookedCollider b = shapes.Store(12, physics::Shape{});
  EXPECT_EQ(b.slot, 0u);
  EXPECT_EQ(b.generation, 2u);
  ASSERT_NE(shapes.Resolve(b), nullptr);
  EXPECT_FALSE(*shapes.Resolve(b));
}

}  // namespace
}  // namespace kemlin::terrain
