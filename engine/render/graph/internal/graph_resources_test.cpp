#include "engine/render/graph/api/graph_resources.h"

#include <gtest/gtest.h>

#include "engine/render/graph/api/transient_pool.h"
#include "libs/krhi/api/frame_graph.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::graph::detail {
namespace {

krhi::TextureDesc Target(std::uint32_t size) {
  krhi::TextureDesc desc;
  desc.width = size;
  desc.height = size;
  desc.format = krhi::Format::RGBA16_FLOAT;
  desc.is_render_target = true;
  return desc;
}

// Runs the frame graph the way the executor does: each pass moves what creation and the
// state preparation gathered into its pending entry.
class ResourcesTest : public ::testing::Test {
 protected:
  krhi::FrameGraph::PassFunction Capture() {
    return [this](void* c) {
      auto& ctx = *static_cast<ExecContext*>(c);
      if (ctx.passes.size() <= ctx.passCount) ctx.passes.resize(ctx.passCount + 1);
      PendingPass& p = ctx.passes[ctx.passCount++];
      p = {};
      p.beginEvents = std::move(ctx.resourceEvents);
      p.stateRequests = std::move(ctx.stateRequests);
      ctx.resourceEvents.clear();
      ctx.stateRequests.clear();
    };
  }
  void Run(krhi::FrameGraph& frame) {
    context.passCount = 0;
    frame.Compile();
    frame.Execute(&context, &allocator);
    allocator.Settle();
    pool.EndFrame(3);
  }
  // Producer P0 creates A, P1 reads A and creates B, P2 reads B (a side effect).
  void Chain(krhi::FrameGraph& frame, bool async_b = false) {
    const auto p0 = frame.AddPass("P0", Capture());
    const auto p1 = frame.AddPass("P1", Capture());
    const auto p2 = frame.AddPass("P2", Capture());
    frame.SetSideEffect(p2);
    GraphTexture::Desc a{Target(256), false, "", "P0"};
    GraphTexture::Desc b{Target(256), async_b, "", "P1"};
    const auto na = frame.Create<GraphTexture>(p0, "A", a);
    frame.Write(p0, na, 0x100);
    frame.Read(p1, na, 0x20);
    const auto nb = frame.Create<GraphTexture>(p1, "B", b);
    frame.Write(p1, nb, 0x100);
    frame.Read(p2, nb, 0x20);
  }

  std::shared_ptr<krhi::RecordingDevice> device = krhi::CreateRecordingDevice();
  krhi::CommandListHandle list = device->CreateCommandList({});
  TransientPool pool{device.get(), {true, false, true}};
  PersistentTable persistent;
  ExecContext context{.commandList = list.get()};
  TransientAllocator allocator{&pool, &context, &persistent, nullptr, {}, {}, {}};
};

TEST_F(ResourcesTest, PlacedTransientsAliasWithActivateAndEndOfUseEvents) {
  {
    krhi::FrameGraph first;  // sizes the heap: everything dedicated this once
    Chain(first);
    Run(first);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(context.passes[i].beginEvents.empty());
    EXPECT_TRUE(context.passes[2].endEvents.empty());  // dedicated objects end silently
  }
  krhi::FrameGraph frame;
  Chain(frame);
  Run(frame);
  ASSERT_EQ(context.passCount, 3u);
  const PendingPass& p0 = context.passes[0];
  const PendingPass& p1 = context.passes[1];
  const PendingPass& p2 = context.passes[2];
  ASSERT_EQ(p0.beginEvents.size(), 1u);
  ASSERT_EQ(p1.beginEvents.size(), 1u);
  EXPECT_EQ(p0.beginEvents[0].kind, kActivate);
  EXPECT_EQ(p0.beginEvents[0].poison, 0);
  krhi::ITexture* a = p0.beginEvents[0].texture.get();
  krhi::ITexture* b = p1.beginEvents[0].texture.get();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->Desc().is_virtual);
  // A and B are both live in P1: they cannot share memory.
  EXPECT_NE(a, b);
  // A ends after P1, B after P2, each with the pool's poison flag.
  ASSERT_EQ(p1.endEvents.size(), 1u);
  EXPECT_EQ(p1.endEvents[0].kind, kEndOfUse);
  EXPECT_EQ(p1.endEvents[0].texture.get(), a);
  EXPECT_EQ(p1.endEvents[0].poison, 1);
  ASSERT_EQ(p2.endEvents.size(), 1u);
  EXPECT_EQ(p2.endEvents[0].texture.get(), b);
  EXPECT_TRUE(p0.endEvents.empty());
  // State requests in declaration order: P0 writes A; P1 reads A, writes B; P2 reads B.
  ASSERT_EQ(p1.stateRequests.size(), 2u);
  EXPECT_EQ(p0.stateRequests[0].texture.get(), a);
  EXPECT_EQ(p0.stateRequests[0].state, 0x100u);
  EXPECT_EQ(p1.stateRequests[0].texture.get(), a);
  EXPECT_EQ(p1.stateRequests[0].state, 0x20u);
  EXPECT_EQ(p1.stateRequests[1].texture.get(), b);
  EXPECT_EQ(p1.stateRequests[1].state, 0x100u);
  EXPECT_EQ(p2.stateRequests[0].buffer.get(), nullptr);
  // The pool has them back; the keep-alive list is dropped at the end.
  EXPECT_TRUE(allocator.keepAlive.empty());
  EXPECT_EQ(pool.Statistics().dedicated, 0u);
}

TEST_F(ResourcesTest, DisjointTransientsInOneFrameShareTheObject) {
  const auto frame_of = [&](krhi::FrameGraph& frame) {
    // P0 makes A, P1 reads it; P2 makes C, P3 reads it: A is gone before C is made.
    const auto p0 = frame.AddPass("P0", Capture());
    const auto p1 = frame.AddPass("P1", Capture());
    const auto p2 = frame.AddPass("P2", Capture());
    const auto p3 = frame.AddPass("P3", Capture());
    frame.SetSideEffect(p1);
    frame.SetSideEffect(p3);
    frame.Read(p1, frame.Write(p0, frame.Create<GraphTexture>(p0, "A", {Target(128), false, "", ""}), 0x100), 0x20);
    frame.Read(p3, frame.Write(p2, frame.Create<GraphTexture>(p2, "C", {Target(128), false, "", ""}), 0x100), 0x20);
  };
  for (int i = 0; i < 2; ++i) {
    krhi::FrameGraph frame;
    frame_of(frame);
    Run(frame);
  }
  ASSERT_EQ(context.passes[0].beginEvents.size(), 1u);
  ASSERT_EQ(context.passes[2].beginEvents.size(), 1u);
  EXPECT_EQ(context.passes[0].beginEvents[0].texture.get(), context.passes[2].beginEvents[0].texture.get());
  EXPECT_EQ(context.passes[1].endEvents.size(), 1u);
  EXPECT_EQ(context.passes[3].endEvents.size(), 1u);
}

TEST_F(ResourcesTest, AsyncTextureIsDedicatedAndReleasedOnlyAfterTheGraph) {
  for (int i = 0; i < 2; ++i) {
    krhi::FrameGraph frame;
    Chain(frame, true);
    // D, made by a later pass, has B's description: it must not receive B's object.
    const auto p3 = frame.AddPass("P3", Capture());
    frame.SetSideEffect(p3);
    frame.Write(p3, frame.Create<GraphTexture>(p3, "D", {Target(256), true, "", ""}), 0x80);
    context.passCount = 0;
    frame.Compile();
    frame.Execute(&context, &allocator);
    ASSERT_EQ(allocator.deferredTextures.size(), 2u);
    krhi::TextureHandle b = allocator.deferredTextures[0];
    krhi::TextureHandle d = allocator.deferredTextures[1];
    EXPECT_FALSE(b->Desc().is_virtual);
    EXPECT_NE(b, d);
    // A (graphics only, same description) went back to the pool after P1: D must not take it.
    EXPECT_NE(allocator.keepAlive[0], d);
    EXPECT_TRUE(context.passes[1].beginEvents.empty());  // B is never placed
    EXPECT_TRUE(context.passes[2].endEvents.empty());
    EXPECT_EQ(allocator.keepAlive.size(), 3u);
    allocator.Settle();
    EXPECT_TRUE(allocator.deferredTextures.empty());
    pool.EndFrame(3);
  }
}

TEST_F(ResourcesTest, PersistentTextureKeepsItsObjectUntilItsDescriptionChanges) {
  std::vector<std::string> labels;
  PassHooks hooks;
  hooks.allocationLabel = [&](const std::string& s) { labels.push_back(s); };
  allocator.hooks = &hooks;
  const auto frame_with = [&](std::uint32_t size) {
    krhi::FrameGraph frame;
    const auto p = frame.AddPass("History", Capture());
    frame.SetSideEffect(p);
    frame.Write(p, frame.Create<GraphTexture>(p, "H", {Target(size), false, "TaaHistory", "History"}), 0x100);
    Run(frame);
    return persistent.at("TaaHistory");
  };
  const auto first = frame_with(64);
  EXPECT_EQ(frame_with(64), first);
  EXPECT_EQ(frame_with(64), first);
  EXPECT_FALSE(std::static_pointer_cast<krhi::ITexture>(first)->Desc().is_virtual);
  EXPECT_TRUE(context.passes[0].beginEvents.empty());
  EXPECT_TRUE(context.passes[0].endEvents.empty());
  EXPECT_EQ(labels, (std::vector<std::string>{"History", "", "History", "", "History", ""}));
  const auto textures = pool.texturesCreated();
  const auto resized = frame_with(128);
  EXPECT_NE(resized, first);
  EXPECT_EQ(std::static_pointer_cast<krhi::ITexture>(resized)->Desc().width, 128u);
  EXPECT_EQ(pool.texturesCreated(), textures + 1);
  // The old object went back to the pool: asking for its description finds it again.
  EXPECT_EQ(pool.AcquireTexture(Target(64), true), first);
}

TEST_F(ResourcesTest, PersistentBufferAndImportedSlot) {
  krhi::BufferDesc desc;
  desc.byte_size = 4096;
  desc.can_have_uavs = true;
  krhi::BufferHandle outside = device->CreateBuffer(desc);
  krhi::FrameGraph frame;
  const auto p = frame.AddPass("Hist", Capture());
  const auto node = frame.Import<GraphBuffer>("Outside", {desc, false, "", ""}, GraphBuffer{{}, &outside});
  frame.Write(p, node, 0x80);
  frame.Write(p, frame.Create<GraphBuffer>(p, "Keep", {desc, false, "Counts", ""}), 0x80);
  Run(frame);
  ASSERT_EQ(context.passes[0].stateRequests.size(), 2u);
  EXPECT_EQ(context.passes[0].stateRequests[0].buffer.get(), outside.get());
  EXPECT_EQ(context.passes[0].stateRequests[0].texture.get(), nullptr);
  EXPECT_EQ(context.passes[0].stateRequests[1].buffer.get(),
            std::static_pointer_cast<krhi::IBuffer>(persistent.at("Counts")).get());
}

TEST(GraphResources, StatePreparationNeedsACommandList) {
  krhi::TextureHandle none;
  auto device = krhi::CreateRecordingDevice();
  GraphTexture t;
  t.handle = device->CreateTexture(Target(8));
  ExecContext without;
  t.preRead({}, 0x20, &without);
  t.preRead({}, 0x20, nullptr);
  EXPECT_TRUE(without.stateRequests.empty());
  auto list = device->CreateCommandList({});
  without.commandList = list.get();
  t.imported = &none;  // an unbound import asks nothing
  t.preWrite({}, 0x100, &without);
  EXPECT_TRUE(without.stateRequests.empty());
  t.imported = nullptr;
  t.preWrite({}, 0x100, &without);
  ASSERT_EQ(without.stateRequests.size(), 1u);
  EXPECT_EQ(without.stateRequests[0].texture.get(), t.handle.get());
}

TEST(GraphResources, TextOfResources) {
  struct Case {
    std::uint32_t w, h;
    krhi::Format format;
    const char* text;
  };
  for (const Case& c : {Case{1920, 1080, krhi::Format::RGBA16_FLOAT, "1920x1080 RGBA16_FLOAT"},
                        Case{1, 1, krhi::Format::D32, "1x1 D32"},
                        Case{4, 2, static_cast<krhi::Format>(200), "4x2 UNKNOWN"}}) {
    GraphTexture::Desc d;
    d.desc.width = c.w;
    d.desc.height = c.h;
    d.desc.format = c.format;
    EXPECT_EQ(GraphTexture::toString(d), c.text);
  }
  GraphBuffer::Desc b;
  b.desc.byte_size = 65536;
  EXPECT_EQ(GraphBuffer::toString(b), "65536 B");
}

TEST(GraphResources, PoolWithoutDeviceHandsOutNothing) {
  TransientPool pool(nullptr, {});
  ExecContext context;
  TransientAllocator allocator{&pool, &context, nullptr, nullptr, {}, {}, {}};
  krhi::FrameGraph frame;
  const auto p = frame.AddPass("P", {});
  frame.SetSideEffect(p);
  frame.Write(p, frame.Create<GraphTexture>(p, "T", {Target(8), true, "", ""}), 0x100);
  frame.Compile();
  frame.Execute(&context, &allocator);
  EXPECT_TRUE(context.resourceEvents.empty());
  EXPECT_TRUE(allocator.deferredTextures.empty());
  EXPECT_TRUE(allocator.keepAlive.empty());
}

}  // namespace
}  // namespace kemlin::render::graph::detail
