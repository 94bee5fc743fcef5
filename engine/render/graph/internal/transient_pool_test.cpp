#include "engine/render/graph/api/transient_pool.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/krhi/api/recording.h"

namespace kemlin::render::graph {
namespace {

krhi::TextureDesc Target(std::uint32_t size, krhi::Format format = krhi::Format::RGBA16_FLOAT) {
  krhi::TextureDesc desc;
  desc.width = size;
  desc.height = size;
  desc.format = format;
  desc.is_render_target = true;
  return desc;
}

class PoolTest : public ::testing::Test {
 protected:
  std::shared_ptr<krhi::RecordingDevice> device = krhi::CreateRecordingDevice();
  TransientPool pool{device.get(), {}};
};

TEST_F(PoolTest, DisjointLifetimesShareOffsetAndObject) {
  // The first frame has no heap yet: both go dedicated and the heap follows the high water.
  auto a = pool.AcquireTexture(Target(256), false);
  pool.ReleaseTexture(a);
  pool.EndFrame(3);
  EXPECT_EQ(pool.Statistics().dedicated, 1u);
  ASSERT_NE(pool.Heap(), nullptr);
  EXPECT_EQ(pool.Heap()->Desc().debug_name, "render graph transients");
  EXPECT_EQ(pool.HeapCapacity() % TransientPool::kHeapGranularity, 0u);

  // Two frames so the heap is large enough for two at once.
  for (int frame = 0; frame < 2; ++frame) {
    auto first = pool.AcquireTexture(Target(256), false);
    auto second = pool.AcquireTexture(Target(256), false);
    EXPECT_NE(first, second);
    pool.ReleaseTexture(first);
    pool.ReleaseTexture(second);
    pool.EndFrame(3);
  }
  EXPECT_EQ(pool.Statistics().dedicated, 0u);
  // Two live at once cannot share: without aliasing they would need what they took.
  EXPECT_EQ(pool.Statistics().withoutAliasingBytes, pool.Statistics().highWaterBytes);

  auto first = pool.AcquireTexture(Target(256), false);
  EXPECT_TRUE(first->Desc().is_virtual);
  pool.ReleaseTexture(first);
  auto later = pool.AcquireTexture(Target(256), false);
  EXPECT_EQ(later, first);  // same slot, same offset: the same placed object
  pool.ReleaseTexture(later);
  pool.EndFrame(3);
  EXPECT_EQ(pool.Statistics().acquisitions, 2u);
  EXPECT_EQ(pool.Statistics().withoutAliasingBytes * 2, pool.Statistics().unsharedBytes);
  EXPECT_EQ(pool.Statistics().highWaterBytes * 2, pool.Statistics().unsharedBytes);
}

TEST_F(PoolTest, HeapShrinksOnTheHundredTwentyFirstFrameBelowHalf) {
  const auto frame = [&](int count) {
    std::vector<krhi::TextureHandle> held;
    for (int i = 0; i < count; ++i) held.push_back(pool.AcquireTexture(Target(256), false));
    for (auto& t : held) pool.ReleaseTexture(t);
    pool.EndFrame(3);
  };
  frame(4);
  const std::uint64_t big = pool.HeapCapacity();
  ASSERT_GT(big, 0u);
  frame(1);
  const std::uint64_t one = pool.Statistics().highWaterBytes;
  ASSERT_LT(2 * one, big);
  for (int i = 2; i < 120; ++i) frame(1);
  frame(4);  // at full use again: the count restarts
  for (int i = 0; i < 120; ++i) frame(1);
  EXPECT_EQ(pool.HeapCapacity(), big);
  frame(1);
  EXPECT_EQ(pool.HeapCapacity(), (one + 65535) / 65536 * 65536);
}

TEST_F(PoolTest, InitialStatesOfTransients) {
  TransientPool dedicated(device.get(), {.aliasing = false});
  struct Case {
    krhi::TextureDesc desc;
    std::uint32_t state;
  };
  krhi::TextureDesc uav;
  uav.format = krhi::Format::R32_FLOAT;
  uav.is_uav = true;
  krhi::TextureDesc sampled;
  sampled.format = krhi::Format::R32_FLOAT;
  for (const Case& c : {Case{Target(64, krhi::Format::D32), 0x200}, Case{Target(64), 0x100},
                        Case{uav, 0x80}, Case{sampled, 0x60}}) {
    const auto texture = dedicated.AcquireTexture(c.desc, false);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(texture->Desc().initial_state), c.state);
    EXPECT_TRUE(texture->Desc().keep_initial_state);
  }
  krhi::BufferDesc buffer;
  buffer.byte_size = 256;
  buffer.can_have_uavs = true;
  EXPECT_EQ(
      static_cast<std::uint32_t>(dedicated.AcquireBuffer(buffer, false)->Desc().initial_state),
      0x80u);
  dedicated.EndFrame(3);
  EXPECT_EQ(dedicated.HeapCapacity(), 0u);  // aliasing off: never a heap
}

TEST_F(PoolTest, DedicatedReuseAndNaNClearColours) {
  TransientPool dedicated(device.get(), {.aliasing = false});
  auto first = dedicated.AcquireTexture(Target(32), false);
  dedicated.ReleaseTexture(first);
  // Released this frame: an async acquisition may not take it, an ordinary one may.
  EXPECT_NE(dedicated.AcquireTexture(Target(32), true), first);
  EXPECT_EQ(dedicated.AcquireTexture(Target(32), false), first);

  krhi::TextureDesc nan = Target(16);
  nan.has_clear_value = true;
  nan.clear_value[0] = std::numeric_limits<float>::quiet_NaN();
  auto odd = dedicated.AcquireTexture(nan, false);
  dedicated.ReleaseTexture(odd);
  const std::uint64_t created = dedicated.texturesCreated();
  EXPECT_NE(dedicated.AcquireTexture(nan, false), odd);
  EXPECT_EQ(dedicated.texturesCreated(), created + 1);
}

TEST(TransientPoolWithoutDevice, HandsOutEmptyHandles) {
  TransientPool pool(nullptr, {});
  EXPECT_EQ(pool.AcquireTexture(Target(64), false), nullptr);
  krhi::BufferDesc buffer;
  buffer.byte_size = 64;
  EXPECT_EQ(pool.AcquireBuffer(buffer, false), nullptr);
  pool.ReleaseTexture(nullptr);
  pool.EndFrame(3);
  EXPECT_EQ(pool.texturesCreated() + pool.buffersCreated(), 0u);
  EXPECT_EQ(pool.HeapCapacity(), 0u);
}

}  // namespace
}  // namespace kemlin::render::graph
