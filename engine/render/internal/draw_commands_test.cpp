#include "engine/render/internal/draw_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/internal/bound_pipeline.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

// The frame's textures as the renderer hands them over.
std::array<krhi::ITexture*, 1> One(const krhi::TextureHandle& texture) {
  return {texture.get()};
}

krhi::RecordingDeviceDesc MeshDevice() {
  krhi::RecordingDeviceDesc desc;
  desc.features[static_cast<std::size_t>(krhi::Feature::MeshShaders)] = true;
  return desc;
}

// Buffer handles are their read index here: 0 and unknown handles are not live.
class FakeHost final : public DrawCommandHost {
 public:
  explicit FakeHost(krhi::RecordingDevice& device) : device_(device) {
    frame = device.CreateCommandList({});
    frame->Open();
    krhi::TextureDesc desc;
    desc.width = 1280;
    desc.height = 720;
    desc.is_render_target = true;
    desc.format = krhi::Format::RGBA16_FLOAT;
    desc.debug_name = "HDR";
    scene_colour.colors.push_back(device.CreateTexture(desc));
    desc.format = krhi::Format::R32_UINT;
    desc.debug_name = "Visibility";
    visibility.colors.push_back(device.CreateTexture(desc));
  }
  bool FrameOpen() const override { return frame_open; }
  bool DeviceLost() const override { return lost; }
  krhi::ICommandList* RecordingTarget() override {
    return thread_list != nullptr ? thread_list : frame.get();
  }
  bool Pipeline(std::uint32_t id, PipelineView& out) override {
    if (id == 0 || id >= pipelines.size()) return false;
    out = pipelines[id];
    return true;
  }
  // Installs the waiting results: a pending record gets its result (none for a failed compile).
  void ResolvePipelines() override {
    ++resolutions;
    for (std::size_t id = 1; id < pipelines.size(); ++id) {
      if (!pipelines[id].pending) continue;
      pipelines[id].pending = false;
      pipelines[id].compute = results[id];
    }
  }
  krhi::DescriptorTableHandle GlobalTable() override { return table; }
  krhi::ICommandList* ImmediateCommandList() override {
    if (!immediate) {
      immediate = device_.CreateCommandList({});
      immediate->Open();
    }
    return immediate.get();
  }
  void Breadcrumb(std::string_view label, std::int64_t value) override {
    marks.push_back(std::string(label) + " " + std::to_string(value));
  }
  std::uint32_t BufferReadIndex(std::uint32_t handle) override {
    return buffers.contains(handle) ? handle + 100 : 0;
  }
  krhi::BufferHandle LiveBuffer(std::uint32_t handle) override {
    auto at = buffers.find(handle);
    return at == buffers.end() ? nullptr : at->second;
  }
  krhi::TextureHandle LiveTexture(std::uint32_t handle) override {
    auto at = textures.find(handle);
    return at == textures.end() ? nullptr : at->second;
  }
  std::uint32_t FrameConstantsBuffer() const override { return 1; }
  krhi::RenderTargets Framebuffer(std::uint8_t choice) override {
    return choice == 1 ? visibility : scene_colour;
  }
  std::uint32_t RenderWidth() const override { return 960; }
  std::uint32_t RenderHeight() const override { return 540; }

  bool frame_open = true;
  bool lost = false;
  static thread_local krhi::ICommandList* thread_list;
  std::vector<PipelineView> pipelines{PipelineView{}};
  std::map<std::size_t, krhi::ComputePipelineHandle> results;
  int resolutions = 0;
  krhi::DescriptorTableHandle table;
  krhi::CommandListHandle frame, immediate;
  std::vector<std::string> marks;
  std::map<std::uint32_t, krhi::BufferHandle> buffers;
  std::map<std::uint32_t, krhi::TextureHandle> textures;
  krhi::RenderTargets scene_colour, visibility;

 private:
  krhi::RecordingDevice& device_;
};

thread_local krhi::ICommandList* FakeHost::thread_list = nullptr;

class DrawCommandsTest : public ::testing::Test {
 protected:
  DrawCommandsTest() {
    krhi::BindingLayoutDesc global;
    global.max_descriptors = 64;
    layout = device->CreateBindingLayout(global);
    host.table = device->CreateDescriptorTable(layout);
    for (std::uint32_t handle : {1u, 2u, 3u}) {
      krhi::BufferDesc desc;
      desc.byte_size = 256;
      desc.is_draw_indirect_args = handle == 3;
      desc.debug_name = "buffer " + std::to_string(handle);
      host.buffers[handle] = device->CreateBuffer(desc);
    }
  }
  ~DrawCommandsTest() override {
    ThreadSceneViewOverride() = {};
    EXPECT_EQ(device->ErrorCount(), expected_errors);
  }
  krhi::ShaderHandle Shader(krhi::ShaderType type) {
    krhi::ShaderDesc desc;
    desc.type = type;
    return device->CreateShader(desc, scan_testdata::empty_cs().spirv);
  }
  std::uint32_t Add(PipelineView view) {
    host.pipelines.push_back(std::move(view));
    return static_cast<std::uint32_t>(host.pipelines.size() - 1);
  }
  krhi::ComputePipelineHandle Compute(krhi::ShaderType type) {
    krhi::ComputePipelineDesc desc;
    desc.cs = Shader(type);
    desc.layout = layout;
    return device->CreateComputePipeline(desc);
  }
  std::uint32_t ComputeRecord() {
    PipelineView view;
    view.compute = Compute(krhi::ShaderType::Compute);
    return Add(view);
  }
  std::uint32_t MeshletRecord(bool override_only, std::uint8_t framebuffer) {
    krhi::MeshletPipelineDesc desc;
    desc.ms = Shader(krhi::ShaderType::Mesh);
    desc.ps = Shader(krhi::ShaderType::Pixel);
    desc.layout = layout;
    PipelineView record;
    record.kind = 1;
    record.meshlet = device->CreateMeshletPipeline(desc);
    record.override_only = override_only;
    record.framebuffer = framebuffer;
    return Add(record);
  }
  std::uint32_t GraphicsRecord(std::uint8_t framebuffer) {
    krhi::GraphicsPipelineDesc desc;
    desc.vs = Shader(krhi::ShaderType::Vertex);
    desc.ps = Shader(krhi::ShaderType::Pixel);
    desc.layout = layout;
    PipelineView record;
    record.kind = 2;
    record.graphics = device->CreateGraphicsPipeline(desc);
    record.framebuffer = framebuffer;
    return Add(record);
  }
  // The frame list's commands other than barriers.
  std::vector<const krhi::Command*> Work(krhi::ICommandList& list) const {
    std::vector<const krhi::Command*> work;
    for (const krhi::Command& c : device->Commands(list)) {
      if (c.op != krhi::Op::Open && c.op != krhi::Op::Barrier) work.push_back(&c);
    }
    return work;
  }
  static PassPush Pushed(const krhi::Command& command) {
    PassPush push;
    EXPECT_EQ(command.op, krhi::Op::SetPushConstants);
    EXPECT_EQ(command.data.size(), sizeof push);
    std::memcpy(&push, command.data.data(), sizeof push);
    return push;
  }

  std::shared_ptr<krhi::RecordingDevice> device = krhi::CreateRecordingDevice(MeshDevice());
  std::uint32_t expected_errors = 0;
  krhi::BindingLayoutHandle layout;
  FakeHost host{*device};
  DrawCommands commands{*device, host};
};

TEST_F(DrawCommandsTest, DispatchBindsGlobalsPushesIndicesAndDispatches) {
  const std::uint32_t id = ComputeRecord();
  commands.Dispatch(id, 2, 8, 4, 1);
  const auto work = Work(*host.frame);
  ASSERT_EQ(work.size(), 3u);
  EXPECT_EQ(work[0]->op, krhi::Op::SetComputeState);
  ASSERT_EQ(work[0]->objects.size(), 2u);
  EXPECT_EQ(work[0]->objects[1].id, host.table->Id());
  const PassPush push = Pushed(*work[1]);
  EXPECT_EQ(push.frame, 101u);
  EXPECT_EQ(push.pass, 102u);
  EXPECT_EQ(push.frame_zero | push.pass_zero, 0u);
  EXPECT_EQ(work[2]->values, (std::vector<std::uint64_t>{8, 4, 1}));
  EXPECT_EQ(host.marks, std::vector<std::string>{"dispatch, pipeline 1"});

  // A stale pass constants handle still dispatches, with pass index 0.
  commands.Dispatch(id, 77, 1, 1, 1);
  EXPECT_EQ(Pushed(*Work(*host.frame)[4]).pass, 0u);
  EXPECT_EQ(host.marks.size(), 2u);
}

TEST_F(DrawCommandsTest, CallsThatMissTheirRequirementsRecordNothing) {
  const std::uint32_t compute = ComputeRecord();
  const std::uint32_t graphics = GraphicsRecord(0);
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"zero groups", [&] { commands.Dispatch(compute, 2, 0, 1, 1); }},
      {"id 0", [&] { commands.Dispatch(0, 2, 1, 1, 1); }},
      {"id beyond the table", [&] { commands.Dispatch(99, 2, 1, 1, 1); }},
      {"wrong kind", [&] { commands.Dispatch(graphics, 2, 1, 1, 1); }},
      {"mesh on compute", [&] { commands.DispatchMesh(compute, 2, 1, 1, 1); }},
      {"draw on compute", [&] { commands.DrawIndirect(compute, 2, 3, 0); }},
      {"bound on compute", [&] { commands.DispatchBound(compute, {}, {}, {}, 1, 1, 1); }},
      {"indirect dispatch of graphics", [&] { commands.DispatchIndirect(graphics, 2, 3, 0); }},
      {"indirect dispatch, stale arguments", [&] { commands.DispatchIndirect(compute, 2, 9, 0); }},
      {"indirect dispatch, id 0", [&] { commands.DispatchIndirect(0, 2, 3, 0); }},
      {"meshlet draw of compute", [&] { commands.DrawMeshletsIndirect(compute, 2, 3, 0); }},
      {"meshlet draw beyond the table", [&] { commands.DrawMeshletsIndirect(99, 2, 3, 0); }},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_TRUE(Work(*host.frame).empty()) << c.what;
    EXPECT_TRUE(host.marks.empty()) << c.what;
  }
  host.frame_open = false;
  commands.Dispatch(compute, 2, 1, 1, 1);
  commands.DrawIndirect(graphics, 2, 3, 0);
  commands.DispatchIndirect(compute, 2, 3, 0);
  EXPECT_TRUE(Work(*host.frame).empty());
  EXPECT_TRUE(host.marks.empty());
}

// The scene's indirect paths: the frame's target and constants outside a view, the view's
// inside one; neither marks a breadcrumb.
TEST_F(DrawCommandsTest, IndirectScenePathsFollowTheThreadsView) {
  const std::uint32_t cull = ComputeRecord();
  const std::uint32_t scene = MeshletRecord(false, 1);
  const std::uint32_t colour = MeshletRecord(false, 0);
  const std::uint32_t shadow = MeshletRecord(true, 1);
  krhi::TextureDesc desc;
  desc.width = desc.height = 64;
  desc.format = krhi::Format::R32_UINT;
  desc.debug_name = "capture visibility";
  SceneViewOverride capture;
  capture.active = true;
  capture.framebuffer.colors.push_back(device->CreateTexture(desc));
  capture.width = 64;
  capture.height = 48;
  capture.frame_constants = 2;

  struct Case {
    const char* what;
    bool in_view;
    std::function<void()> call;
    krhi::Op state, work;
    std::string viewport, target;
    std::vector<std::uint64_t> values;
  };
  const Case cases[] = {
      {"dispatch", false, [&] { commands.DispatchIndirect(cull, 2, 3, 24); }, krhi::Op::SetComputeState,
       krhi::Op::DispatchIndirect, "", "", {24}},
      {"dispatch in a view", true, [&] { commands.DispatchIndirect(cull, 2, 3, 12); }, krhi::Op::SetComputeState,
       krhi::Op::DispatchIndirect, "", "", {12}},
      {"visibility draw", false, [&] { commands.DrawMeshletsIndirect(scene, 2, 3, 32); }, krhi::Op::SetMeshletState,
       krhi::Op::DispatchMeshIndirect, "viewport 0 0 960 540", "Visibility", {32, 1}},
      {"colour draw", false, [&] { commands.DrawMeshletsIndirect(colour, 2, 3, 0); }, krhi::Op::SetMeshletState,
       krhi::Op::DispatchMeshIndirect, "viewport 0 0 960 540", "HDR", {0, 1}},
      {"draw in a view", true, [&] { commands.DrawMeshletsIndirect(scene, 2, 3, 16); }, krhi::Op::SetMeshletState,
       krhi::Op::DispatchMeshIndirect, "viewport 0 0 64 48", "capture visibility", {16, 1}},
      {"shadow caster in a view", true, [&] { commands.DrawMeshletsIndirect(shadow, 2, 3, 0); },
       krhi::Op::SetMeshletState, krhi::Op::DispatchMeshIndirect, "viewport 0 0 64 48", "capture visibility", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.frame->Close();
    host.frame->Open();
    ThreadSceneViewOverride() = c.in_view ? capture : SceneViewOverride{};
    c.call();
    const auto work = Work(*host.frame);
    ASSERT_EQ(work.size(), 3u);
    EXPECT_EQ(work[0]->op, c.state);
    bool arguments = false, target = c.target.empty(), other = false;
    for (const krhi::ObjectRef& ref : work[0]->objects) {
      arguments |= ref.name == "buffer 3";
      target |= ref.name == c.target;
      other |= !c.target.empty() && ref.name != c.target && (ref.name == "Visibility" || ref.name == "HDR" ||
                                                             ref.name == "capture visibility");
    }
    EXPECT_TRUE(arguments);
    EXPECT_TRUE(target);
    EXPECT_FALSE(other);
    if (!c.viewport.empty()) {
      EXPECT_EQ(work[0]->label, c.viewport);
    }
    EXPECT_EQ(Pushed(*work[1]).frame, c.in_view ? 102u : 101u);
    EXPECT_EQ(Pushed(*work[1]).pass, 102u);
    EXPECT_EQ(work[2]->op, c.work);
    EXPECT_EQ(work[2]->values, c.values);
    EXPECT_EQ(ThreadFramebufferChoice(), 0);
  }
  EXPECT_TRUE(host.marks.empty());

  // A shadow caster outside a view, or a stale argument buffer: nothing.
  host.frame->Close();
  host.frame->Open();
  ThreadSceneViewOverride() = {};
  commands.DrawMeshletsIndirect(shadow, 2, 3, 0);
  ThreadSceneViewOverride() = capture;
  commands.DrawMeshletsIndirect(scene, 2, 9, 0);
  EXPECT_TRUE(Work(*host.frame).empty());
}

TEST_F(DrawCommandsTest, AnIndirectDispatchResolvesAPendingCompileFirst) {
  PipelineView pending;
  pending.pending = true;
  const std::uint32_t good = Add(pending);
  const std::uint32_t bad = Add(pending);
  host.results[good] = Compute(krhi::ShaderType::Compute);
  commands.DispatchIndirect(bad, 2, 3, 0);  // the failed compile records nothing
  EXPECT_EQ(host.resolutions, 1);
  EXPECT_TRUE(Work(*host.frame).empty());
  commands.DispatchIndirect(good, 2, 3, 0);
  EXPECT_EQ(host.resolutions, 1);
  ASSERT_EQ(Work(*host.frame).size(), 3u);
  EXPECT_EQ(Work(*host.frame)[2]->op, krhi::Op::DispatchIndirect);
}

TEST_F(DrawCommandsTest, PendingCompilesResolveOnFirstDispatchAndFailuresStaySilent) {
  PipelineView pending;
  pending.pending = true;
  const std::uint32_t good = Add(pending);
  const std::uint32_t bad = Add(pending);
  host.results[good] = Compute(krhi::ShaderType::Compute);
  host.results[bad] = nullptr;         // the compile made nothing
  commands.Dispatch(bad, 2, 1, 1, 1);  // resolves both; the failed one records nothing
  EXPECT_EQ(host.resolutions, 1);
  EXPECT_TRUE(Work(*host.frame).empty());
  EXPECT_TRUE(host.marks.empty());
  commands.Dispatch(bad, 2, 1, 1, 1);  // every later frame: still nothing, no new resolution
  EXPECT_TRUE(host.marks.empty());
  commands.Dispatch(good, 2, 1, 1, 1);
  EXPECT_EQ(host.resolutions, 1);
  EXPECT_EQ(host.marks, std::vector<std::string>{"dispatch, pipeline 1"});
  EXPECT_EQ(Work(*host.frame).size(), 3u);
}

TEST_F(DrawCommandsTest, OverrideOnlyMeshPipelinesDrawOnlyInsideAView) {
  const std::uint32_t shadow = MeshletRecord(true, 1);
  commands.DispatchMesh(shadow, 2, 3, 1, 1);
  EXPECT_EQ(host.marks, std::vector<std::string>{"mesh dispatch, pipeline 1"});
  EXPECT_TRUE(Work(*host.frame).empty());
  EXPECT_EQ(ThreadFramebufferChoice(), 0);

  krhi::TextureDesc desc;
  desc.width = desc.height = 256;
  desc.format = krhi::Format::D32;
  desc.debug_name = "shadow atlas";
  SceneViewOverride& view = ThreadSceneViewOverride();
  view.active = true;
  view.framebuffer.depth = device->CreateTexture(desc);
  view.width = 256;
  view.height = 128;
  view.frame_constants = 2;
  commands.DispatchMesh(shadow, 3, 3, 1, 1);
  const auto work = Work(*host.frame);
  ASSERT_EQ(work.size(), 3u);
  EXPECT_EQ(work[0]->op, krhi::Op::SetMeshletState);
  EXPECT_EQ(work[0]->label, "viewport 0 0 256 128");
  bool targets_view = false;
  for (const krhi::ObjectRef& ref : work[0]->objects) targets_view |= ref.name == "shadow atlas";
  EXPECT_TRUE(targets_view);
  EXPECT_EQ(Pushed(*work[1]).frame, 102u);  // the view's frame constants
  EXPECT_EQ(Pushed(*work[1]).pass, 103u);
  EXPECT_EQ(work[2]->op, krhi::Op::DispatchMesh);
  EXPECT_EQ(ThreadFramebufferChoice(), 0);
}

TEST_F(DrawCommandsTest, DrawIndirectUsesTheFrameTargetOrTheView) {
  const std::uint32_t draw = GraphicsRecord(1);
  commands.DrawIndirect(draw, 2, 9, 0);  // stale argument buffer: marked, nothing drawn
  EXPECT_EQ(host.marks, std::vector<std::string>{"draw indirect, pipeline 1"});
  EXPECT_TRUE(Work(*host.frame).empty());

  commands.DrawIndirect(draw, 2, 3, 48);
  auto work = Work(*host.frame);
  ASSERT_EQ(work.size(), 3u);
  EXPECT_EQ(work[0]->op, krhi::Op::SetGraphicsState);
  EXPECT_EQ(work[0]->label, "viewport 0 0 960 540");
  bool visibility = false, arguments = false;
  for (const krhi::ObjectRef& ref : work[0]->objects) {
    visibility |= ref.name == "Visibility";
    arguments |= ref.name == "buffer 3";
  }
  EXPECT_TRUE(visibility);
  EXPECT_TRUE(arguments);
  EXPECT_EQ(Pushed(*work[1]).frame, 101u);
  EXPECT_EQ(work[2]->op, krhi::Op::DrawIndirect);
  EXPECT_EQ(work[2]->values, (std::vector<std::uint64_t>{48, 1}));
}

TEST_F(DrawCommandsTest, TextureStatesByKindAndTheImmediateListOutsideFrames) {
  krhi::TextureDesc desc;
  desc.is_uav = true;
  desc.format = krhi::Format::RGBA8_UNORM;
  desc.debug_name = "tex";
  host.textures[5] = device->CreateTexture(desc);
  EXPECT_EQ(DrawCommands::TextureStateOf(0), krhi::ResourceStates::ShaderResource);
  EXPECT_EQ(DrawCommands::TextureStateOf(1), krhi::ResourceStates::UnorderedAccess);
  EXPECT_EQ(static_cast<std::uint32_t>(DrawCommands::TextureStateOf(2)), 0x70u);
  EXPECT_EQ(DrawCommands::TextureStateOf(5), krhi::ResourceStates::Common);

  commands.RequireTextureState(6, 1);  // not live
  host.frame_open = false;
  commands.RequireTextureState(5, 5);
  EXPECT_TRUE(Work(*host.frame).empty());
  ASSERT_NE(host.immediate, nullptr);
  // Asked, not committed: the barrier goes out with the next commit.
  EXPECT_EQ(device->Commands(*host.immediate).size(), 1u);
  host.immediate->CommitBarriers();
  ASSERT_EQ(device->Commands(*host.immediate).size(), 2u);
  EXPECT_EQ(device->Commands(*host.immediate)[1].op, krhi::Op::Barrier);
  EXPECT_EQ(device->Commands(*host.immediate)[1].after, krhi::ResourceStates::Common);
  host.lost = true;
  host.frame_open = true;
  commands.RequireTextureState(5, 1);
  host.frame->CommitBarriers();
  EXPECT_TRUE(device->Commands(*host.frame).size() == 1u);  // lost device: nothing asked
  host.lost = false;
  commands.RequireTextureState(5, 1);
  host.frame->CommitBarriers();
  ASSERT_EQ(device->Commands(*host.frame).size(), 2u);
  EXPECT_EQ(device->Commands(*host.frame)[1].after, krhi::ResourceStates::UnorderedAccess);
}

TEST_F(DrawCommandsTest, PassConstantsFollowTheThreadsView) {
  commands.SetPassConstants(*host.frame, 3);
  SceneViewOverride& view = ThreadSceneViewOverride();
  view.active = true;
  view.frame_constants = 2;
  commands.SetPassConstants(*host.frame, 0);
  const auto work = Work(*host.frame);
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(Pushed(*work[0]).frame, 101u);
  EXPECT_EQ(Pushed(*work[0]).pass, 103u);
  EXPECT_EQ(Pushed(*work[1]).frame, 102u);
  EXPECT_EQ(Pushed(*work[1]).pass, 0u);
}

TEST_F(DrawCommandsTest, AJobWorkersListTakesItsCommands) {
  const std::uint32_t id = ComputeRecord();
  krhi::CommandListHandle worker = device->CreateCommandList({});
  worker->Open();
  std::thread thread([&] {
    FakeHost::thread_list = worker.get();
    commands.Dispatch(id, 2, 1, 2, 3);
    FakeHost::thread_list = nullptr;
  });
  thread.join();
  EXPECT_TRUE(Work(*host.frame).empty());
  ASSERT_EQ(Work(*worker).size(), 3u);
  EXPECT_EQ(Work(*worker)[2]->values, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(DrawCommandsTest, BoundDispatchGoesThroughItsPipeline) {
  BoundConstantsList pool;
  BoundPipelineDesc desc;
  desc.input_count = 0;
  desc.output_count = 1;
  desc.entry_point = "main";
  const auto bound = BoundPipeline::Create(*device, 2, scan_testdata::empty_cs(), desc, pool);
  ASSERT_NE(bound, nullptr);
  PipelineView view;
  view.kind = 4;
  view.compute = bound->Pipeline();
  view.bound = bound.get();
  const std::uint32_t id = Add(view);
  krhi::TextureDesc t;
  t.is_uav = true;
  t.format = krhi::Format::RGBA8_UNORM;
  const krhi::TextureHandle out = device->CreateTexture(t);
  commands.DispatchBound(id, {}, One(out), {}, 2, 2, 1);
  EXPECT_EQ(host.marks, std::vector<std::string>{"bound dispatch, pipeline 1"});
  const auto work = Work(*host.frame);
  ASSERT_EQ(work.size(), 2u);
  EXPECT_EQ(work[1]->op, krhi::Op::Dispatch);
}

}  // namespace
}  // namespace kemlin::render
