#include "engine/render/pass/api/derive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/api/null_renderer.h"
#include "engine/render/api/services.h"
#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/pass/api/pass_state.h"
#include "engine/render/pass/api/passes.h"
#include "engine/render/pass/api/recorder.h"
#include "engine/render/pass/api/report.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::pass {
namespace {

using Lines = std::vector<std::string>;

// A render world set up by the module, with a command trace.
struct DeriveTest : ::testing::Test {
  DeriveTest() {
    world.import<Passes>();
    world.set(CommandTrace{});
  }

  kecs::entity Declare(const char* name, const Declaration& declaration, RecordCallback record = {}) {
    if (!record) record = [](Recorder& r) { r.NativeCommands(); };
    kecs::entity e = world.entity(name);
    e.set(declaration);
    e.set(Record{AddRecordCallback(std::move(record))});
    return e;
  }

  // Runs the pass's graph callback once on the trace path and returns the lines it added.
  Lines RunPass(kecs::entity e, krhi::ICommandList* command_list = nullptr) {
    const graph::PassExecute* execute = e.get<graph::PassExecute>();
    if (execute == nullptr) return {"<no PassExecute>"};
    const graph::PassCallback* callback = graph::GetPassCallback(execute->handle);
    if (callback == nullptr || !*callback) return {"<no callback>"};
    CommandTrace* trace = world.get_mut<CommandTrace>();
    const std::size_t before = trace != nullptr ? trace->lines.size() : 0;
    graph::PassResources resources;
    (*callback)(graph::PassContext{command_list, &resources});
    trace = world.get_mut<CommandTrace>();
    if (trace == nullptr) return {};
    return Lines(trace->lines.begin() + static_cast<std::ptrdiff_t>(before), trace->lines.end());
  }

  kecs::world world;
};

BufferCreate ConstantBuffer(const char* name, Usage usage) {
  BufferCreate b;
  b.name = name;
  b.byte_size = 256;
  b.constant = 1;
  b.usage = usage;
  return b;
}

TEST_F(DeriveTest, WritableConstantBuffersLeaveThePassOut) {
  struct Case {
    const char* what;
    std::vector<BufferCreate> buffers;
    const char* written;  // also declared in writes
    bool derived;
    std::string report;
  };
  const std::string left_out =
      "render: pass P: constant buffer C declared writable (use Usage::kConstantRead), pass left out\n";
  const Case cases[] = {
      {"read as a constant buffer", {ConstantBuffer("C", Usage::kConstantRead)}, nullptr, true, ""},
      {"filled by a copy", {ConstantBuffer("C", Usage::kCopyWrite)}, nullptr, true, ""},
      {"written as storage", {ConstantBuffer("C", Usage::kWrite)}, nullptr, false, left_out},
      {"read but also listed in writes", {ConstantBuffer("C", Usage::kConstantRead)}, "C", false, left_out},
      {"a nameless offender first ends the check",
       {ConstantBuffer("", Usage::kWrite), ConstantBuffer("C", Usage::kWrite)}, nullptr, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Declaration d;
    d.async_compute = 1;
    d.side_effect = 1;
    d.Read("R", Usage::kRead, false);
    for (const BufferCreate& b : c.buffers) BufferLists::Append(d.buffers, b);
    if (c.written != nullptr) d.Write(c.written, Usage::kWrite, false);

    // A derived pass first, so leaving it out has something to take away.
    Declaration earlier;
    earlier.async_compute = 1;
    kecs::entity e = Declare("P", earlier);
    const SlotHandle first = e.get<graph::PassExecute>()->handle;
    ::testing::internal::CaptureStderr();
    e.set(d);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.report);

    EXPECT_EQ(e.has<graph::RenderPass>(), c.derived);
    EXPECT_EQ(e.has<graph::SideEffect>(), c.derived);
    EXPECT_EQ(e.has<graph::Reads>(), c.derived);
    EXPECT_EQ(e.has<graph::Creates>(), c.derived);
    EXPECT_EQ(e.has<graph::PassExecute>(), c.derived);
    EXPECT_EQ(graph::GetPassCallback(first), nullptr) << "the earlier callback is freed either way";
    EXPECT_TRUE(e.has<graph::AsyncCompute>()) << "left alone";
    EXPECT_TRUE(e.has<Declaration>());
    EXPECT_TRUE(e.has<Record>());
    e.destruct();
  }
}

TEST_F(DeriveTest, ALeftOutPassIsDerivedAgainWhenItsDeclarationIsMended) {
  Declaration bad;
  BufferLists::Append(bad.buffers, ConstantBuffer("C", Usage::kWrite));
  ::testing::internal::CaptureStderr();
  kecs::entity e = Declare("P", bad);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(e.has<graph::RenderPass>());

  // An unnamed pass is reported with an empty name.
  kecs::entity unnamed = world.entity();
  unnamed.set(bad);
  ::testing::internal::CaptureStderr();
  unnamed.set(Record{AddRecordCallback([](Recorder&) {})});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "render: pass : constant buffer C declared writable (use Usage::kConstantRead), pass left out\n");

  Declaration good;
  BufferLists::Append(good.buffers, ConstantBuffer("C", Usage::kConstantRead));
  e.set(good);
  EXPECT_TRUE(e.has<graph::RenderPass>());
  EXPECT_EQ(RunPass(e), (Lines{"P: native commands"}));
}

TEST_F(DeriveTest, GraphComponentsFollowTheDeclaration) {
  Declaration d;
  d.stage = 2;
  d.order = -962;
  d.side_effect = 1;
  d.Read("A", Usage::kPixelRead, true);
  d.Read("I", Usage::kIndirectRead, false);
  d.Read("Odd", static_cast<Usage>(42), false);
  d.Write("W", Usage::kDepthWrite, false);
  TextureCreate t;
  t.name = "T";
  TextureLists::Append(d.textures, t);
  kecs::entity e = Declare("P", d);

  const graph::RenderPass* pass = e.get<graph::RenderPass>();
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->stage, 2);
  EXPECT_EQ(pass->order, -962);
  EXPECT_TRUE(e.has<graph::SideEffect>());
  EXPECT_FALSE(e.has<graph::AsyncCompute>());

  const auto reads = graph::ResourceLists::Entries(e.get<graph::Reads>()->list);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].name, "A");
  EXPECT_EQ(reads[0].state, 0x60u);
  EXPECT_EQ(reads[0].optional, 1);
  EXPECT_EQ(reads[1].name, "I");
  EXPECT_EQ(reads[1].state, 0x10u);
  EXPECT_EQ(reads[2].state, 0u) << "a usage past the table has no state";
  const auto writes = graph::ResourceLists::Entries(e.get<graph::Writes>()->list);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].state, 0x200u);
  EXPECT_NE(e.get<graph::Creates>()->textures, 0u);
  EXPECT_EQ(e.get<graph::Creates>()->buffers, 0u) << "textures alone leave the buffer list empty";

  // Fewer lists and no flags take the components and tags away again.
  Declaration plain;
  plain.Write("W", Usage::kWrite, false);
  plain.async_compute = 1;
  e.set(plain);
  EXPECT_FALSE(e.has<graph::Reads>());
  EXPECT_FALSE(e.has<graph::Creates>());
  EXPECT_FALSE(e.has<graph::SideEffect>());
  EXPECT_TRUE(e.has<graph::AsyncCompute>());
  EXPECT_TRUE(e.has<graph::Writes>());
}

TEST_F(DeriveTest, TexturesBecomeGpuDescriptions) {
  struct Case {
    const char* what;
    TextureCreate texture;
    krhi::TextureDimension dimension;
    std::uint32_t depth, layers, mips;
    bool render_target, storage;
    krhi::Format format;
    std::uint32_t state;
  };
  auto texture = [](auto&& change) {
    TextureCreate t;
    t.name = "T";
    t.width = 64;
    t.height = 32;
    change(t);
    return t;
  };
  using D = krhi::TextureDimension;
  const Case cases[] = {
      {"defaults", texture([](TextureCreate&) {}), D::Texture2D, 1, 1, 1, false, true, krhi::Format::RGBA16_FLOAT,
       0x80},
      {"depth above one is a volume with one layer",
       texture([](TextureCreate& t) {
         t.depth = 4;
         t.array_size = 6;
       }),
       D::Texture3D, 4, 1, 1, false, true, krhi::Format::RGBA16_FLOAT, 0x80},
      {"one layer flagged as an array",
       texture([](TextureCreate& t) { t.array = 1; }), D::Texture2DArray, 1, 1, 1, false, true,
       krhi::Format::RGBA16_FLOAT, 0x80},
      {"six layers", texture([](TextureCreate& t) { t.array_size = 6; }), D::Texture2DArray, 1, 6, 1, false, true,
       krhi::Format::RGBA16_FLOAT, 0x80},
      {"zero layers and mips count as one",
       texture([](TextureCreate& t) {
         t.array_size = 0;
         t.mip_levels = 0;
         t.depth = 0;
       }),
       D::Texture2D, 1, 1, 1, false, true, krhi::Format::RGBA16_FLOAT, 0x80},
      {"render target by usage",
       texture([](TextureCreate& t) {
         t.usage = Usage::kRenderTarget;
         t.mip_levels = 5;
       }),
       D::Texture2D, 1, 1, 5, true, false, krhi::Format::RGBA16_FLOAT, 0x100},
      {"render target by flag, read usage",
       texture([](TextureCreate& t) {
         t.render_target = 1;
         t.usage = Usage::kRead;
         t.format = Format::kR10G10B10A2Unorm;
       }),
       D::Texture2D, 1, 1, 1, true, false, krhi::Format::R10G10B10A2_UNORM, 0x40},
      {"a format past the table", texture([](TextureCreate& t) { t.format = static_cast<Format>(18); }),
       D::Texture2D, 1, 1, 1, false, true, krhi::Format::Unknown, 0x80},
      {"srgb", texture([](TextureCreate& t) { t.format = Format::kSrgba8Unorm; }), D::Texture2D, 1, 1, 1, false,
       true, krhi::Format::SRGBA8_UNORM, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Declaration d;
    TextureLists::Append(d.textures, c.texture);
    kecs::entity e = Declare("P", d);
    const auto created = graph::TextureLists::Entries(e.get<graph::Creates>()->textures);
    ASSERT_EQ(created.size(), 1u);
    const krhi::TextureDesc& desc = created[0].desc;
    EXPECT_EQ(created[0].name, "T");
    EXPECT_EQ(created[0].state, c.state);
    EXPECT_EQ(desc.width, 64u);
    EXPECT_EQ(desc.height, 32u);
    EXPECT_EQ(desc.dimension, c.dimension);
    EXPECT_EQ(desc.depth, c.depth);
    EXPECT_EQ(desc.array_size, c.layers);
    EXPECT_EQ(desc.mip_levels, c.mips);
    EXPECT_EQ(desc.sample_count, 1u);
    EXPECT_EQ(desc.format, c.format);
    EXPECT_EQ(desc.debug_name, "T");
    EXPECT_TRUE(desc.is_shader_resource);
    EXPECT_EQ(desc.is_render_target, c.render_target);
    EXPECT_EQ(desc.is_uav, c.storage);
    EXPECT_FALSE(desc.has_clear_value);
    EXPECT_EQ(desc.initial_state, krhi::ResourceStates::Unknown);
    e.destruct();
  }
}

TEST_F(DeriveTest, BuffersBecomeGpuDescriptions) {
  Declaration d;
  BufferCreate args;
  args.name = "Args";
  args.byte_size = 12;
  args.stride = 12;
  args.indirect_args = 1;
  args.persistent = 1;
  BufferLists::Append(d.buffers, args);
  BufferLists::Append(d.buffers, ConstantBuffer("C", Usage::kConstantRead));
  kecs::entity e = Declare("P", d);
  const graph::Creates* creates = e.get<graph::Creates>();
  EXPECT_EQ(creates->textures, 0u);
  const auto created = graph::BufferLists::Entries(creates->buffers);
  ASSERT_EQ(created.size(), 2u);

  const krhi::BufferDesc& storage = created[0].desc;
  EXPECT_EQ(created[0].state, 0x80u);
  EXPECT_EQ(created[0].persistent, 1);
  EXPECT_EQ(storage.byte_size, 12u);
  EXPECT_EQ(storage.struct_stride, 12u);
  EXPECT_TRUE(storage.can_have_uavs);
  EXPECT_TRUE(storage.can_have_raw_views);
  EXPECT_TRUE(storage.is_draw_indirect_args);
  EXPECT_FALSE(storage.is_constant_buffer);
  EXPECT_EQ(storage.debug_name, "Args");
  EXPECT_EQ(storage.initial_state, krhi::ResourceStates::Common);

  const krhi::BufferDesc& constants = created[1].desc;
  EXPECT_EQ(created[1].state, 0x2u);
  EXPECT_TRUE(constants.is_constant_buffer);
  EXPECT_EQ(constants.struct_stride, 0u) << "a constant buffer has no stride";
  EXPECT_FALSE(constants.can_have_uavs);
  EXPECT_FALSE(constants.can_have_raw_views);
  EXPECT_EQ(constants.byte_size, 256u);
  EXPECT_EQ(constants.initial_state, krhi::ResourceStates::Common);
}

TEST_F(DeriveTest, SettingTheSameDeclarationAgainReplacesTheCallback) {
  Declaration d;
  d.Write("W", Usage::kWrite, false);
  kecs::entity e = Declare("P", d);
  const SlotHandle first = e.get<graph::PassExecute>()->handle;
  e.set(d);
  const SlotHandle second = e.get<graph::PassExecute>()->handle;
  EXPECT_NE(first, second);
  EXPECT_EQ(graph::GetPassCallback(first), nullptr);
  ASSERT_NE(graph::GetPassCallback(second), nullptr);
  EXPECT_EQ(RunPass(e), (Lines{"P: native commands"}));
}

TEST_F(DeriveTest, TheCallbackRecordsTheCurrentRecordOrNothing) {
  Declaration d;
  d.Write("W", Usage::kWrite, false);
  kecs::entity e = Declare("P", d, [](Recorder& r) { r.ClearBuffer("W", 7); });
  EXPECT_EQ(RunPass(e), (Lines{"P: clear W to 7"}));

  // A callback kept from before sees the Record's slot go.
  const graph::PassCallback* kept = graph::GetPassCallback(e.get<graph::PassExecute>()->handle);
  e.remove<Record>();
  CommandTrace* trace = world.get_mut<CommandTrace>();
  const std::size_t before = trace->lines.size();
  graph::PassResources resources;
  (*kept)(graph::PassContext{nullptr, &resources});
  EXPECT_EQ(world.get<CommandTrace>()->lines.size(), before);

  // An empty function counts as none.
  kecs::entity empty = Declare("Empty", d, [](Recorder&) {});
  empty.set(Record{AddRecordCallback(RecordCallback{})});
  EXPECT_TRUE(RunPass(empty).empty());
}

TEST_F(DeriveTest, WithoutATraceTheTracePathRecordsIntoNothing) {
  int calls = 0;
  kecs::entity e = Declare("P", Declaration{}, [&calls](Recorder& r) {
    ++calls;
    r.NativeCommands();
  });
  world.remove<CommandTrace>();
  EXPECT_TRUE(RunPass(e).empty());
  EXPECT_EQ(calls, 1) << "the record callback still runs";
}

TEST_F(DeriveTest, NewResourcesAreNotedInTheWorldsSeenResources) {
  Declaration d;
  TextureCreate t;
  t.name = "K";
  t.persistent = 1;
  TextureLists::Append(d.textures, t);
  kecs::entity e = Declare("P", d, [](Recorder& r) { r.TextureIsNew("K"); });
  EXPECT_EQ(RunPass(e), (Lines{"P: new K"}));
  EXPECT_TRUE(RunPass(e).empty()) << "the second frame sees the persistent texture again";
  EXPECT_EQ(world.get<SeenResources>()->state->resources.size(), 1u);
}

TEST_F(DeriveTest, PassCallbacksRecordOnSeveralThreadsAtOnce) {
  constexpr int kPasses = 8;
  constexpr int kDispatches = 100;
  std::vector<const graph::PassCallback*> callbacks;
  for (int p = 0; p < kPasses; ++p) {
    Declaration d;
    TextureCreate t;
    t.name = "T";
    t.persistent = 1;
    TextureLists::Append(d.textures, t);
    const std::string name = "P" + std::to_string(p);
    kecs::entity e = Declare(name.c_str(), d, [](Recorder& r) {
      r.TextureIsNew("T");
      for (std::uint32_t i = 0; i < kDispatches; ++i) r.Dispatch(i, {}, 1, 1, 1);
    });
    callbacks.push_back(graph::GetPassCallback(e.get<graph::PassExecute>()->handle));
  }
  std::atomic<int> waiting{kPasses};
  std::vector<std::thread> threads;
  for (const graph::PassCallback* callback : callbacks) {
    threads.emplace_back([callback, &waiting] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      graph::PassResources resources;
      (*callback)(graph::PassContext{nullptr, &resources});
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Every pass's lines arrive whole and in its own order.
  const Lines& lines = world.get<CommandTrace>()->lines;
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kPasses * (kDispatches + 1)));
  for (int p = 0; p < kPasses; ++p) {
    const std::string prefix = "P" + std::to_string(p) + ": ";
    Lines own;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) own.push_back(line.substr(prefix.size()));
    }
    ASSERT_EQ(own.size(), static_cast<std::size_t>(kDispatches + 1)) << prefix;
    EXPECT_EQ(own[0], "new T");
    for (int i = 0; i < kDispatches; ++i)
      EXPECT_EQ(own[static_cast<std::size_t>(i) + 1], "dispatch pipeline " + std::to_string(i) + " [0 bytes] 1x1x1");
  }
  EXPECT_EQ(world.get<SeenResources>()->state->resources.size(), static_cast<std::size_t>(kPasses));
}

TEST_F(DeriveTest, WithARendererAndACommandListThePassDoesNotGoTheTracePath) {
  std::unique_ptr<Renderer> renderer = CreateNullRenderer(Settings{});
  kecs::world gpu;
  gpu.set(Service{renderer.get()});
  gpu.import<Passes>();
  gpu.set(CommandTrace{});
  kecs::entity e = gpu.entity("P");
  e.set(Declaration{});
  e.set(Record{AddRecordCallback([](Recorder&) {})});

  const auto device = krhi::CreateRecordingDevice();
  const krhi::CommandListHandle list = device->CreateCommandList({});
  const graph::PassCallback* callback = graph::GetPassCallback(e.get<graph::PassExecute>()->handle);
  ASSERT_NE(callback, nullptr);
  graph::PassResources resources;
  (*callback)(graph::PassContext{list.get(), &resources});
  EXPECT_TRUE(gpu.get<CommandTrace>()->lines.empty());

  // The same pass in a frame without a command list is traced.
  gpu.entity("P").set(Record{AddRecordCallback([](Recorder& r) { r.NativeCommands(); })});
  callback = graph::GetPassCallback(e.get<graph::PassExecute>()->handle);
  (*callback)(graph::PassContext{nullptr, &resources});
  EXPECT_EQ(gpu.get<CommandTrace>()->lines, (Lines{"P: native commands"}));
}

TEST(PassReport, LinesAreCutAt1024CharactersAndWrittenWhole) {
  const std::string long_name(2000, 'x');
  ::testing::internal::CaptureStderr();
  ReportLine("render: pass %s: too long", long_name.c_str());
  const std::string cut = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(cut.size(), 1024u);
  EXPECT_EQ(cut.substr(0, 13), "render: pass ");
  EXPECT_EQ(cut.back(), '\n');
  EXPECT_EQ(cut[1022], 'x');

  // Lines from many threads at once arrive whole, one per write.
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  ::testing::internal::CaptureStderr();
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &waiting] {
      // All threads start writing together.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      const std::string name(40, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) ReportLine("render: pass %s: line %d", name.c_str(), i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::string all = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(start, end - start);
    ASSERT_EQ(line.rfind("render: pass ", 0), 0u) << line;
    const std::string name = line.substr(13, 40);
    EXPECT_EQ(name, std::string(40, name[0])) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace kemlin::render::pass
