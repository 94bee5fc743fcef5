// The execution with a command list, serially, on krhi's recording device: barriers with
// the queue and depth-read rules, aliasing events and poison fills, queue operations and
// submissions, the precompile step and when a frame must record serially.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/graph/internal/execute.h"
#include "engine/render/graph/internal/execute_test_support.h"

namespace kemlin::render::graph {
namespace {

using testing::Accesses;
using testing::CreatesBuffer;
using testing::CreatesTexture;
using testing::TextureOf;
using Names = std::vector<std::string>;

class GpuExecuteTest : public ::testing::Test, public testing::GraphFixture {
 protected:
  explicit GpuExecuteTest(TransientPoolOptions options = {}) : pool(device.get(), options) {
    graph.SetTransientPool(&pool);
    list->Open();
  }

  // Builds and executes a frame, then submits the caller's list as the renderer would.
  std::string Frame(std::uint32_t async_compute = 0, krhi::ICommandList* into = nullptr) {
    krhi::ICommandList* target = into != nullptr ? into : list.get();
    graph.Build(world, 0, async_compute);
    graph.Execute(target, nullptr);
    EndFrame();
    return Executed(*device);
  }
  krhi::TextureHandle Named(krhi::TextureDesc desc, const char* name) {
    desc.debug_name = name;
    return device->CreateTexture(desc);
  }
  void EndFrame() {
    list->Close();
    device->ExecuteCommandLists(std::span(&list, 1), krhi::QueueType::Graphics);
    list->Open();
    pool.EndFrame(3);
  }

  std::shared_ptr<krhi::RecordingDevice> device =
      krhi::CreateRecordingDevice(testing::WithComputeQueue());
  krhi::CommandListHandle list = device->CreateCommandList({});
  TransientPool pool;
};

TEST_F(GpuExecuteTest, StateRequestsFollowTheQueueAndTheDepthReadRule) {
  graph.ImportTexture("Depth", Named(TextureOf(krhi::Format::D32, true, false), "Depth"));
  graph.ImportTexture("Colour",
                      Named(TextureOf(krhi::Format::RGBA8_UNORM, false, false), "Colour"));
  Pass("Shade", 0, Accesses({{"Depth", 0x60}, {"Colour", 0x60}}), 0).add<SideEffect>();
  Pass("AsyncRead", 1, Accesses({{"Depth", 0x60}, {"Colour", 0x60}}), 0)
      .add<SideEffect>()
      .add<AsyncCompute>();
  Pass("Present", 2, 0, 0).add<SideEffect>();
  const std::string text = Frame(1);
  EXPECT_EQ(device->ErrorCount(), 0u);
  // The graphics pass reads the depth texture as shader resource and depth read; the async
  // pass keeps only the non-pixel read, for which no depth read is added.
  EXPECT_EQ(text,
            "submit graphics 1\n"
            "  list 1\n"
            "    open\n"
            "    barrier texture#2 'Depth' 0x0->0x460 (mip 0 slice 0)\n"
            "    barrier texture#3 'Colour' 0x0->0x60 (mip 0 slice 0)\n"
            "    beginMarker (Shade)\n"
            "    endMarker\n"
            "    close\n"
            "wait compute for graphics 1\n"
            "submit compute 1\n"
            "  list 4\n"
            "    open\n"
            "    barrier texture#2 'Depth' 0x0->0x40 (mip 0 slice 0)\n"
            "    barrier texture#3 'Colour' 0x0->0x40 (mip 0 slice 0)\n"
            "    beginMarker (AsyncRead)\n"
            "    endMarker\n"
            "    close\n"
            "wait graphics for compute 1\n"
            "submit graphics 2\n"
            "  list 1\n"
            "    open\n"
            "    beginMarker (Present)\n"
            "    endMarker\n"
            "    close\n");
}

// Each case: one resource, one event, the commands it records on a fresh list.
TEST(ApplyResourceEvents, BeginEndAndPoisonFillsAsATable) {
  struct Case {
    const char* what;
    krhi::TextureDesc texture;  // used when `buffer_bytes` is 0
    std::uint64_t buffer_bytes;
    bool buffer_uav;
    std::uint8_t kind;
    std::uint8_t poison;
    std::string expected;  // after "open"
  };
  auto texture = [](krhi::Format format, bool rt, bool uav, std::uint32_t mips = 1) {
    krhi::TextureDesc d = TextureOf(format, rt, uav, 8);
    d.mip_levels = mips;
    d.debug_name = "R";
    return d;
  };
  const Case cases[] = {
      {"a placed texture begins", texture(krhi::Format::RGBA8_UNORM, true, false), 0, false,
       detail::kActivate, 0, "clearState\naliasBegin texture#2 'R'\n"},
      {"a placed buffer begins",
       {},
       16,
       false,
       detail::kActivate,
       0,
       "clearState\naliasBegin buffer#2 'R'\n"},
      {"an end without poison", texture(krhi::Format::RGBA8_UNORM, true, false), 0, false,
       detail::kEndOfUse, 0, "aliasEnd texture#2 'R'\n"},
      {"a float target is cleared to (1000, 0, 1000, 1)",
       texture(krhi::Format::RGBA16_FLOAT, true, false), 0, false, detail::kEndOfUse, 1,
       "clearState\nbarrier texture#2 'R' 0x0->0x100 (mip 0 slice 0)\n"
       "clearTextureFloat texture#2 'R' 1148846080 0 1148846080 1065353216 (mips 0+1 slices 0+1)\n"
       "aliasEnd texture#2 'R'\n"},
      {"an integer storage texture is cleared to 0x7F7F7F7F",
       texture(krhi::Format::R32_UINT, false, true), 0, false, detail::kEndOfUse, 1,
       "clearState\nbarrier texture#2 'R' 0x0->0x80 (mip 0 slice 0)\nclearTextureUInt texture#2 "
       "'R' 2139062143 (mips 0+1 slices 0+1)\naliasEnd texture#2 'R'\n"},
      {"a depth-stencil target gets depth 0.5 and stencil 0x55",
       texture(krhi::Format::D24S8, true, false), 0, false, detail::kEndOfUse, 1,
       "clearState\nbarrier texture#2 'R' 0x0->0x200 (mip 0 slice 0)\nclearDepthStencil texture#2 "
       "'R' 1056964608 85 (mips 0+1 slices 0+1)\naliasEnd texture#2 'R'\n"},
      {"a depth texture that is no target is left alone", texture(krhi::Format::D32, false, false),
       0, false, detail::kEndOfUse, 1, "clearState\naliasEnd texture#2 'R'\n"},
      {"a sampled colour texture is written with 0x5A per mip",
       texture(krhi::Format::RGBA8_UNORM, false, false, 2), 0, false, detail::kEndOfUse, 1,
       "clearState\nbarrier texture#2 'R' 0x0->0x1000 (mip 0 slice 0)\nwriteTexture texture#2 'R' "
       "0 0 32 256\n"
       "barrier texture#2 'R' 0x0->0x1000 (mip 1 slice 0)\nwriteTexture texture#2 'R' 0 1 16 64\n"
       "aliasEnd texture#2 'R'\n"},
      {"a block-compressed texture is left alone", texture(krhi::Format::BC7_UNORM, false, false),
       0, false, detail::kEndOfUse, 1, "clearState\naliasEnd texture#2 'R'\n"},
      {"a storage buffer is cleared to 0x7F7F7F7F",
       {},
       16,
       true,
       detail::kEndOfUse,
       1,
       "clearState\nbarrier buffer#2 'R' 0x0->0x1000\nclearBufferUInt buffer#2 'R' "
       "2139062143\naliasEnd buffer#2 'R'\n"},
      {"another buffer is written with 0x5A",
       {},
       8,
       false,
       detail::kEndOfUse,
       1,
       "clearState\nbarrier buffer#2 'R' 0x0->0x1000\nwriteBuffer buffer#2 'R' 0 8 "
       "[5a5a5a5a5a5a5a5a]\naliasEnd buffer#2 'R'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto fresh = krhi::CreateRecordingDevice();
    krhi::CommandListHandle list = fresh->CreateCommandList({});
    list->Open();
    detail::ResourceEvent event{c.kind, nullptr, nullptr, c.poison};
    if (c.buffer_bytes != 0) {
      krhi::BufferDesc desc;
      desc.byte_size = c.buffer_bytes;
      desc.can_have_uavs = c.buffer_uav;
      desc.debug_name = "R";
      event.buffer = fresh->CreateBuffer(desc);
    } else {
      event.texture = fresh->CreateTexture(c.texture);
    }
    detail::ApplyResourceEvents(*list, std::span(&event, 1));
    EXPECT_EQ(fresh->CommandsText(*list), "open\n" + c.expected);
  }
}

class PoisonedExecuteTest : public GpuExecuteTest {
 protected:
  PoisonedExecuteTest() : GpuExecuteTest(TransientPoolOptions{true, false, true}) {}
};

TEST_F(PoisonedExecuteTest, PlacedTransientsBeginBeforeTheirFirstPassAndEndAfterTheirLast) {
  Pass("Make", 0, 0, 0,
       CreatesTexture("T", TextureOf(krhi::Format::RGBA16_FLOAT, true, false), 0x100));
  Pass("Use", 1, Accesses({{"T", 0x20}}), 0).add<SideEffect>();
  Frame();  // the first frame sizes the heap with dedicated objects
  const std::string text = Frame();
  EXPECT_EQ(device->ErrorCount(), 0u);
  EXPECT_EQ(text,
            "submit graphics 2\n"
            "  list 1\n"
            "    open\n"
            "    clearState\n"
            "    aliasBegin texture#5 'T'\n"
            "    barrier texture#5 'T' 0x0->0x100 (mip 0 slice 0)\n"
            "    beginMarker (Make)\n"
            "    endMarker\n"
            "    barrier texture#5 'T' 0x100->0x20 (mip 0 slice 0)\n"
            "    beginMarker (Use)\n"
            "    endMarker\n"
            "    clearState\n"
            "    barrier texture#5 'T' 0x20->0x100 (mip 0 slice 0)\n"
            "    clearTextureFloat texture#5 'T' 1148846080 0 1148846080 1065353216 (mips 0+1 "
            "slices 0+1)\n"
            "    aliasEnd texture#5 'T'\n"
            "    close\n");
}

// G0 makes X; A1 reads X on the compute queue and makes Y; G2 is independent; G3 reads Y.
TEST_F(GpuExecuteTest, QueueOperationsSubmitAndWaitInPassOrderWithOneComputeListPerDevice) {
  Pass("G0", 0, 0, 0, CreatesTexture("X", TextureOf(krhi::Format::R32_FLOAT, false, true), 0x80));
  Pass("A1", 1, Accesses({{"X", 0x40}}), 0, 0, CreatesBuffer("Y", 256, true, 0x80))
      .add<AsyncCompute>();
  Pass("G2", 2, 0, 0).add<SideEffect>();
  Pass("G3", 3, Accesses({{"Y", 0x40}}), 0).add<SideEffect>();
  const auto outline = [](const std::string& text) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      if (line.starts_with("submit") || line.starts_with("wait") || line.starts_with("  list") ||
          line.find("beginMarker") != std::string::npos)
        kept += line + "\n";
      at = end + 1;
    }
    return kept;
  };
  const std::string expected =
      "submit graphics 1\n  list 1\n    beginMarker (G0)\n"
      "wait compute for graphics 1\n"
      "submit compute 1\n  list 4\n    beginMarker (A1)\n"
      "submit graphics 2\n  list 1\n    beginMarker (G2)\n"
      "wait graphics for compute 1\n"
      "submit graphics 3\n  list 1\n    beginMarker (G3)\n";
  EXPECT_EQ(outline(Frame(1)), expected);
  // The next frame reuses the compute list; the numbers go on.
  std::string second = expected;
  for (auto [from, to] : {std::pair{"graphics 3", "graphics 6"},
                          {"graphics 2", "graphics 5"},
                          {"graphics 1", "graphics 4"},
                          {"compute 1", "compute 2"}}) {
    for (std::size_t at = second.find(from); at != std::string::npos;
         at = second.find(from, at + 1))
      second.replace(at, std::string(from).size(), to);
  }
  EXPECT_EQ(outline(Frame(1)), second);
  EXPECT_EQ(device->ErrorCount(), 0u);
}

TEST_F(GpuExecuteTest, AsyncPassesRecordOnTheGraphicsListWithoutAComputeQueue) {
  auto plain = krhi::CreateRecordingDevice();
  krhi::CommandListHandle graphics = plain->CreateCommandList({});
  graphics->Open();
  Pass("G0", 0, 0, 0, CreatesTexture("X", TextureOf(krhi::Format::R32_FLOAT, false, true), 0x80));
  Pass("A1", 1, Accesses({{"X", 0x40}}), 0, 0, CreatesBuffer("Y", 256, true, 0x80))
      .add<AsyncCompute>();
  Pass("G2", 2, 0, 0).add<SideEffect>();
  Pass("G3", 3, Accesses({{"Y", 0x40}}), 0).add<SideEffect>();
  graph.SetTransientPool(nullptr);
  graph.Build(world, 0, 1);
  graph.Execute(graphics.get(), nullptr);
  EXPECT_EQ(log, (Names{"G0", "A1", "G2", "G3"}));
  // One refused compute list, nothing submitted behind the caller's back.
  EXPECT_EQ(plain->ErrorCount(), 1u);
  EXPECT_EQ(plain->ExecutedText(), "");
  const std::string text = plain->CommandsText(*graphics);
  EXPECT_NE(text.find("beginMarker (A1)"), std::string::npos);
}

TEST_F(GpuExecuteTest, PrecompileRunsOncePerPassAndDevice) {
  Names ran;
  const auto step = [&ran](const char* name) {
    return PassPrecompile{
        AddPrecompileCallback([&ran, name](krhi::IDevice*) { ran.push_back(name); })};
  };
  Pass("Kept", 0, 0, 0).add<SideEffect>().set(step("Kept"));
  Pass("Off", 1, 0, 0).set(step("Off")).add(kecs::Disabled);
  Pass("Gone", 2, 0, 0).add<SideEffect>().set(step("Gone"));
  Pass("Plain", 3, 0, 0).add<SideEffect>();
  graph.Build(world, 0, 0);
  world.entity("Gone").destruct();
  graph.Execute(nullptr, nullptr);
  EXPECT_EQ(ran, (Names{}));  // no device without a command list
  graph.Execute(list.get(), nullptr);
  EXPECT_EQ(ran, (Names{"Off", "Kept"}));
  graph.Execute(list.get(), nullptr);
  EXPECT_EQ(ran, (Names{"Off", "Kept"}));
  auto other = krhi::CreateRecordingDevice();
  krhi::CommandListHandle other_list = other->CreateCommandList({});
  other_list->Open();
  graph.Execute(other_list.get(), nullptr);
  EXPECT_EQ(ran, (Names{"Off", "Kept", "Off", "Kept"}));
}

// A parallel-for that runs the body on the caller and counts its calls.
struct CountingFor {
  int* calls;
  void operator()(std::uint64_t count, const std::function<void(std::uint64_t)>& body) const {
    ++*calls;
    for (std::uint64_t i = 0; i < count; ++i) body(i);
  }
};

TEST_F(GpuExecuteTest, FramesThatChangeOrderOrCreateObjectsRecordSerially) {
  int calls = 0;
  graph.SetParallelFor(CountingFor{&calls}, 1);
  Pass("Make", 0, 0, 0,
       CreatesTexture("T", TextureOf(krhi::Format::RGBA16_FLOAT, true, false), 0x100));
  Pass("Use", 1, Accesses({{"T", 0x20}}), 0).add<SideEffect>();
  Frame();  // a new order
  EXPECT_EQ(calls, 0);
  Frame();  // the pool places its first transients on the new heap
  EXPECT_EQ(calls, 0);
  Frame();
  EXPECT_EQ(calls, 1);
  world.entity("Use").set(RenderPass{1, -1});  // Use before Make: Make is culled
  Frame();
  EXPECT_EQ(calls, 1);
  // Without a command list nothing forces a serial frame.
  world.entity("Use").set(RenderPass{1, 2});
  graph.Build(world, 0, 0);
  graph.Execute(nullptr, nullptr);
  EXPECT_EQ(calls, 2);
  // One segment is always serial.
  world.entity("Make").destruct();
  world.entity("Use").set(Reads{0});
  Frame();
  Frame();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(device->ErrorCount(), 0u);
}

// SetParallelFor asks for a new build; until it comes nothing records, not even the last
// plan's trailing queue operations.
TEST_F(GpuExecuteTest, AnExecutionWithoutItsBuildRecordsNothing) {
  Pass("G0", 0, 0, 0, CreatesTexture("X", TextureOf(krhi::Format::R32_FLOAT, false, true), 0x80));
  Pass("A1", 1, Accesses({{"X", 0x40}}), 0, 0, CreatesBuffer("Y", 256, true, 0x80))
      .add<AsyncCompute>();
  Pass("G2", 2, 0, 0).add<SideEffect>();
  Pass("G3", 3, Accesses({{"Y", 0x40}}), 0).add<SideEffect>();
  Frame(1);
  log.clear();
  int calls = 0;
  graph.SetParallelFor(CountingFor{&calls}, 1);
  graph.Execute(list.get(), nullptr);
  EXPECT_EQ(log, (Names{}));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(device->CommandsText(*list), "open\n");
  EXPECT_EQ(Executed(*device), "");
}

TEST_F(GpuExecuteTest, ALimitOfNoPassesStillRecordsBarriersAndEvents) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  graph.ImportTexture("Colour",
                      Named(TextureOf(krhi::Format::RGBA8_UNORM, false, false), "Colour"));
  Pass("Read", 0, Accesses({{"Colour", 0x40}}), 0).add<SideEffect>();
  graph.Build(world, 0, 0);
  EXPECT_EXIT(
      {
        setenv("KEMLIN_GRAPH_MAX_PASSES", "0", 1);
        graph.Execute(list.get(), nullptr);
        const bool barrier = device->CommandsText(*list).find(
                                 "barrier texture#2 'Colour' 0x0->0x40") != std::string::npos;
        std::exit(log.empty() && barrier ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace kemlin::render::graph
