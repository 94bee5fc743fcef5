#include "engine/render/internal/scene_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/renderer_core.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "engine/render/shaders/scene/shader_list.h"
#include "engine/render/tests/test_core.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

ShaderBlobPair Code() { return {scan_testdata::empty_cs().spirv, {}}; }

template <class T>
T Read(std::span<const std::byte> bytes, std::size_t offset) {
  T value{};
  EXPECT_LE(offset + sizeof value, bytes.size());
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// A view record from a camera pose.
struct ViewRecord {
  explicit ViewRecord(const CameraPose& pose) { std::memcpy(static_cast<void*>(values), &pose, sizeof pose); }
  float values[3][4] = {};
};

// The core over a recording context (mesh shaders on), with a capture made at boot.
struct Capture {
  explicit Capture(Settings settings = {}, ShaderBlobPair code = Code()) {
    test::TestGpuContextDesc desc;
    desc.mesh_shaders = true;
    desc.device.features[static_cast<std::size_t>(krhi::Feature::MeshShaders)] = true;
    settings.mesh_shaders = true;
    testing::internal::CaptureStderr();
    booted = test::BootTestCore(settings, desc);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(booted.core) << booted.error;
    capture = std::make_unique<SceneCapture>(Core());
    capture->CreateCaptureResources(code);
  }
  ~Capture() {
    ThreadSceneViewOverride() = {};
    capture.reset();
  }
  RendererCore& Core() { return *booted.core; }
  krhi::RecordingDevice& Device() { return booted.context->Recording(); }
  std::span<const std::byte> Contents(std::uint32_t buffer) {
    return Device().BufferContents(Core().Resources().Buffer(buffer));
  }
  // Opens a frame whose constants carry a sun, a time and a frame index to copy.
  bool Begin() {
    FrameConstants frame;
    CameraPose pose;
    BuildCameraView(frame, pose, sun, PackRenderSize(1280, 720), 7.5f, 1.0f);
    return Core().BeginFrame(frame, FrameInputs{});
  }
  const std::vector<krhi::Command>& FrameCommands() { return Device().Commands(*Core().FrameCommandList()); }
  std::vector<krhi::Op> FrameOps() {
    std::vector<krhi::Op> ops;
    for (const krhi::Command& c : FrameCommands()) ops.push_back(c.op);
    return ops;
  }
  krhi::TextureHandle Target(std::uint32_t edge, const char* name) {
    krhi::TextureDesc desc;
    desc.width = desc.height = edge;
    desc.format = krhi::Format::RGBA16_FLOAT;
    desc.is_uav = true;
    desc.debug_name = name;
    return Device().CreateTexture(desc);
  }

  SunRecord sun{{0.0f, 0.6f, 0.8f}, {3.0f, 4.0f, 5.0f}, 0.01f};
  test::TestCore booted;
  std::unique_ptr<SceneCapture> capture;
};

bool Names(const krhi::Command& command, std::string_view name) {
  return std::any_of(command.objects.begin(), command.objects.end(),
                     [&](const krhi::ObjectRef& ref) { return ref.name == name; });
}

PassPush Pushed(const krhi::Command& command) {
  PassPush push;
  EXPECT_EQ(command.op, krhi::Op::SetPushConstants);
  if (command.data.size() == sizeof push) std::memcpy(&push, command.data.data(), sizeof push);
  return push;
}

TEST(SceneCaptureResources, BootMakesThreeBlocksAndTheResolvePipeline) {
  Capture c;
  SceneCapture& capture = *c.capture;
  GpuResources& r = c.Core().Resources();
  const struct {
    std::uint32_t buffer;
    const char* name;
  } buffers[] = {{capture.FrameBuffer(), "capture frame"},
                 {capture.LightingBuffer(), "capture lighting"},
                 {capture.SceneBuffer(), "scene capture"}};
  for (const auto& [buffer, name] : buffers) {
    ASSERT_TRUE(r.Buffer(buffer)) << name;
    EXPECT_EQ(r.Buffer(buffer)->Desc().byte_size, 512u) << name;
    EXPECT_EQ(r.Buffer(buffer)->DebugName(), name);
  }
  ASSERT_NE(capture.Pipeline(), 0u);
  ASSERT_NE(c.Core().Pipelines().Record(capture.Pipeline()), nullptr);
  EXPECT_EQ(c.Core().Pipelines().Record(capture.Pipeline())->kind, PipelineKind::Compute);
  // Nothing sized until the first capture.
  EXPECT_FALSE(capture.Visibility());
  EXPECT_EQ(capture.VisibilitySlot(), 0u);

  r.WaitGpuIdle(false);
  const auto frame = c.Contents(capture.FrameBuffer());
  EXPECT_EQ(Read<float>(frame, 252), 1.0f);  // exposure before any capture wrote it
  EXPECT_EQ(Read<float>(frame, 268), 0.00465f);
  EXPECT_EQ(Read<float>(frame, 0), 0.0f);
  const auto lighting = c.Contents(capture.LightingBuffer());
  EXPECT_TRUE(std::all_of(lighting.begin(), lighting.end(), [](std::byte b) { return b == std::byte{0}; }));
  const auto scene = c.Contents(capture.SceneBuffer());
  EXPECT_EQ(Read<float>(scene, capture_block::kLodErrorPixels), 1.0f);
  EXPECT_EQ(Read<std::uint32_t>(scene, capture_block::kTileShift), 3u);
  EXPECT_EQ(Read<std::uint32_t>(scene, capture_block::kPhase), 0u);
}

TEST(SceneCaptureResources, TheSceneListsCaptureShaderMakesTheResolvePipeline) {
  Capture c(Settings{}, shaders::scene::meshlet_capture());
  ASSERT_NE(c.capture->Pipeline(), 0u);
  const auto* record = c.Core().Pipelines().Record(c.capture->Pipeline());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, PipelineKind::Compute);
}

TEST(SceneCaptureResources, TargetsAreMadeOncePerEdgeAndTheSlotComesBack) {
  Capture c;
  SceneCapture& capture = *c.capture;
  DescriptorHeap& heap = c.Core().Resources().Heap();
  ASSERT_TRUE(capture.EnsureCaptureTargets(64));
  const krhi::TextureHandle first = capture.Visibility();
  const std::uint32_t slot = capture.VisibilitySlot();
  ASSERT_TRUE(first);
  ASSERT_NE(slot, 0u);
  EXPECT_EQ(first->Desc().format, krhi::Format::R32_UINT);
  EXPECT_EQ(first->Desc().width, 64u);
  EXPECT_EQ(first->Desc().height, 64u);
  EXPECT_EQ(first->DebugName(), "capture visibility");
  EXPECT_EQ(capture.Depth()->Desc().format, krhi::Format::D32);
  EXPECT_EQ(capture.Depth()->DebugName(), "capture depth");
  ASSERT_EQ(capture.Targets().colors.size(), 1u);
  EXPECT_EQ(capture.Targets().colors[0], first);
  EXPECT_EQ(capture.Targets().depth, capture.Depth());
  {
    // The visibility target is readable at its slot, all mips and slices.
    const auto entries = c.Device().DescriptorEntries(heap.Table());
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const krhi::DescriptorItem& item) { return item.slot == slot; });
    ASSERT_NE(entry, entries.end());
    EXPECT_EQ(entry->kind, krhi::DescriptorKind::TextureSrv);
    EXPECT_EQ(entry->resource.get(), first.get());
    EXPECT_EQ(entry->subresources.mip_count, krhi::TextureSubresourceSet::kAll);
  }

  const std::size_t free_before = heap.FreeCount();
  ASSERT_TRUE(capture.EnsureCaptureTargets(64));  // same edge: nothing new
  EXPECT_EQ(capture.Visibility(), first);
  EXPECT_EQ(capture.VisibilitySlot(), slot);
  EXPECT_EQ(heap.FreeCount(), free_before);

  ASSERT_TRUE(capture.EnsureCaptureTargets(128));  // released, the slot freed and taken again
  EXPECT_NE(capture.Visibility(), first);
  EXPECT_EQ(capture.Visibility()->Desc().width, 128u);
  EXPECT_EQ(capture.Depth()->Desc().height, 128u);
  EXPECT_EQ(capture.VisibilitySlot(), slot);
  EXPECT_EQ(heap.FreeCount(), free_before);
  // The old target waits for the frames that may still read it.
  EXPECT_GT(first.use_count(), 1);
  c.Core().WaitIdle();
  EXPECT_EQ(first.use_count(), 1);

  EXPECT_FALSE(capture.EnsureCaptureTargets(0));  // nothing can be made at edge 0
  EXPECT_FALSE(capture.Visibility());
  EXPECT_EQ(capture.VisibilitySlot(), 0u);
  EXPECT_EQ(heap.FreeCount(), free_before + 1);
}

TEST(SceneCaptureResources, AFullHeapLeavesACaptureWithItsClearsOnly) {
  Settings settings;
  settings.descriptor_capacity = 64;
  Capture c(settings);
  DescriptorHeap& heap = c.Core().Resources().Heap();
  testing::internal::CaptureStderr();
  while (heap.Allocate() != 0) {
  }
  EXPECT_FALSE(c.capture->EnsureCaptureTargets(32));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("render: descriptor heap full (64)"), std::string::npos) << said;
  EXPECT_TRUE(c.capture->Visibility());
  EXPECT_EQ(c.capture->VisibilitySlot(), 0u);

  const krhi::TextureHandle albedo = c.Target(32, "albedo"), normal = c.Target(32, "normal"),
                            emissive = c.Target(32, "emissive");
  ASSERT_TRUE(c.Begin());
  const std::size_t before = c.FrameCommands().size();
  bool drew = false;
  SceneViewInputs inputs;
  inputs.has_instances = true;
  inputs.draw = [&](std::uint32_t) { drew = true; };
  testing::internal::CaptureStderr();
  c.capture->RenderSceneView(nullptr, ViewRecord(CameraPose{}).values, albedo.get(), normal.get(), emissive.get(),
                             inputs);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(drew);
  std::vector<krhi::Op> ops;
  for (std::size_t i = before; i < c.FrameCommands().size(); ++i) ops.push_back(c.FrameCommands()[i].op);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), krhi::Op::ClearTextureFloat), 3);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), krhi::Op::Dispatch), 0);
  EXPECT_FALSE(ThreadSceneViewOverride().active);
  c.Core().EndFrame();
}

TEST(SceneCaptureView, FrameConstantsOfAKnownCaptureCamera) {
  CameraPose pose;
  pose.position[0] = 1000000.3;
  pose.position[1] = 2.0;
  pose.position[2] = -3.0;
  pose.fov_y = std::numbers::pi_v<float> / 2;
  pose.near_distance = 0.5f;
  FrameConstants frame;
  BuildCameraView(frame, CameraPose{}, SunRecord{{0.0f, 0.6f, 0.8f}, {3, 4, 5}, 0.01f}, PackRenderSize(1920, 1080),
                  12.5f, 1.0f);
  frame.frame_index = 41;
  frame.sky_lighting[0] = 17;
  frame.lighting[0] = 18;

  const FrameConstants c = CaptureFrameConstants(ViewRecord(pose).values, frame, 100, 23);
  // A square viewport: f / a is f.
  EXPECT_FLOAT_EQ(c.view_proj[0], 1.0f);
  EXPECT_FLOAT_EQ(c.view_proj[5], 1.0f);
  EXPECT_FLOAT_EQ(c.view_proj[14], 0.5f);
  EXPECT_FLOAT_EQ(c.view_proj[11], -1.0f);
  EXPECT_EQ(c.camera_pos_hi[0], 1000000.3125f);
  EXPECT_FLOAT_EQ(c.camera_pos_lo[0], -0.0125f);
  EXPECT_EQ(c.camera_pos_hi[1], 2.0f);
  EXPECT_EQ(c.camera_pos_hi[2], -3.0f);
  EXPECT_EQ(c.viewport_size[0], 100.0f);
  EXPECT_EQ(c.viewport_size[1], 100.0f);
  EXPECT_EQ(c.inv_viewport_size[1], 0.01f);
  EXPECT_EQ(c.exposure, 0.25f);
  EXPECT_EQ(c.time_s, 12.5f);
  EXPECT_EQ(c.sun_dir[2], 0.8f);
  EXPECT_EQ(c.sun_radiance[1], 4.0f);
  EXPECT_EQ(c.sun_angular_radius, 0.01f);
  EXPECT_EQ(c.frame_index, 41u);
  EXPECT_EQ(c.sky_lighting[0], 17u);
  EXPECT_EQ(c.lighting[0], 23u);  // the capture's own lighting block, not the frame's
  EXPECT_EQ(c.lighting[1], 0u);
}

TEST(SceneCaptureView, TheBlockCopiesTheFramesAndNamesTheCapture) {
  SceneBlockBytes frame{};
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::byte>(i * 7 + 1);
  std::array<std::byte, 48> vt{};
  vt[40] = std::byte{9};  // tile shift 9
  const CaptureIndices indices{11, 12, 13, 14};
  const SceneBlockBytes block = CaptureSceneBlock(frame, vt, indices);
  EXPECT_EQ(Read<std::uint32_t>(block, capture_block::kPhase), 4u);
  const std::pair<std::size_t, std::uint32_t> named[] = {{capture_block::kVisBuffer, 11},
                                                         {capture_block::kHdrOut, 12},
                                                         {capture_block::kCaptureNormal, 13},
                                                         {capture_block::kCaptureEmissive, 14}};
  for (const auto& [offset, index] : named) {
    EXPECT_EQ(Read<std::uint32_t>(block, offset), index) << offset;
    EXPECT_EQ(Read<std::uint32_t>(block, offset + 4), 0u) << offset;
  }
  EXPECT_EQ(Read<std::uint32_t>(block, capture_block::kTileShift), 9u);
  // Everything else is the frame's.
  for (std::size_t i = 0; i < block.size(); ++i) {
    const bool patched = (i >= capture_block::kPhase && i < capture_block::kPhase + 4) ||
                         (i >= capture_block::kVirtualTextures && i < capture_block::kVirtualTextures + 48) ||
                         std::any_of(std::begin(named), std::end(named),
                                     [&](const auto& n) { return i >= n.first && i < n.first + 8; });
    if (!patched) {
      EXPECT_EQ(block[i], frame[i]) << i;
    }
  }

  // A short frame block leaves the rest blank; a context of the wrong size is not taken.
  const std::array<std::byte, 8> short_block{std::byte{5}};
  const std::array<std::byte, 40> bad_vt{std::byte{1}};
  const SceneBlockBytes blank = CaptureSceneBlock(short_block, bad_vt, indices);
  EXPECT_EQ(blank[0], std::byte{5});
  EXPECT_EQ(Read<float>(blank, capture_block::kLodErrorPixels), 1.0f);
  EXPECT_EQ(Read<std::uint32_t>(blank, capture_block::kTileShift), 3u);
  EXPECT_EQ(Read<std::uint32_t>(blank, capture_block::kVirtualTextures), 0u);
}

TEST(SceneView, DrawsTheSceneThroughTheOverrideAndResolvesIt) {
  Capture c;
  RendererCore& core = c.Core();
  SceneCapture& capture = *c.capture;
  GpuResources& r = core.Resources();
  const std::uint32_t meshlets = core.Pipelines().CreateMeshPipeline({}, Code(), Code(), true);
  const std::uint32_t cull = core.Pipelines().CreateComputePipeline(Code());
  const std::uint32_t args = r.CreateBuffer({64, 4, true, true, "scene args"});
  const krhi::TextureHandle albedo = c.Target(100, "albedo"), normal = c.Target(100, "normal"),
                            emissive = c.Target(100, "emissive");
  SceneBlockBytes frame_block = BlankSceneBlock();
  frame_block[0] = std::byte{0x5A};
  std::array<std::byte, 48> vt{};
  vt[40] = std::byte{4};

  // A scene view already active on the thread (a shadow caster's) comes back afterwards.
  SceneViewOverride outer;
  outer.active = true;
  outer.width = 7;
  outer.height = 9;
  outer.frame_constants = core.FrameConstantsBuffer();
  ThreadSceneViewOverride() = outer;

  ASSERT_TRUE(c.Begin());
  SceneViewOverride seen;
  std::uint32_t drawn_with = 0;
  SceneViewInputs inputs;
  inputs.scene_block = frame_block;
  inputs.virtual_textures = vt;
  inputs.has_instances = true;
  inputs.draw = [&](std::uint32_t constants) {
    seen = ThreadSceneViewOverride();
    drawn_with = constants;
    core.Commands().DispatchIndirect(cull, constants, args, 0);
    core.Commands().DrawMeshletsIndirect(meshlets, constants, args, 16);
  };
  CameraPose pose;
  pose.position[0] = 40.0;
  c.capture->RenderSceneView(nullptr, ViewRecord(pose).values, albedo.get(), normal.get(), emissive.get(), inputs);
  EXPECT_TRUE(ThreadSceneViewOverride().active);
  EXPECT_EQ(ThreadSceneViewOverride().width, 7u);
  EXPECT_EQ(ThreadSceneViewOverride().height, 9u);
  ThreadSceneViewOverride() = {};

  EXPECT_TRUE(seen.active);
  EXPECT_EQ(seen.width, 100u);
  EXPECT_EQ(seen.height, 100u);
  EXPECT_EQ(seen.frame_constants, capture.FrameBuffer());
  ASSERT_EQ(seen.framebuffer.colors.size(), 1u);
  EXPECT_EQ(seen.framebuffer.colors[0], capture.Visibility());
  EXPECT_EQ(seen.framebuffer.depth, capture.Depth());
  EXPECT_EQ(drawn_with, capture.SceneBuffer());
  const std::uint32_t last = core.Crumbs().NextPassIndex() - 1;
  EXPECT_EQ(core.Crumbs().Label(last), "dispatch, pipeline " + std::to_string(capture.Pipeline()));
  EXPECT_EQ(core.Crumbs().Label(last - 1), "scene view");

  const std::uint32_t capture_frame = r.BufferReadIndex(capture.FrameBuffer());
  const std::uint32_t capture_scene = r.BufferReadIndex(capture.SceneBuffer());
  const auto& commands = c.FrameCommands();
  std::vector<const krhi::Command*> work;
  for (const krhi::Command& command : commands) {
    switch (command.op) {
      case krhi::Op::Open:
      case krhi::Op::Barrier:
      case krhi::Op::UavBarrier:
      case krhi::Op::WriteBuffer:
      case krhi::Op::BeginMarker:
      case krhi::Op::EndMarker:
        break;
      default:
        work.push_back(&command);
    }
  }
  // Clears, the scene's two indirect paths into the capture, then the resolve.
  const std::vector<krhi::Op> expected{
      krhi::Op::ClearTextureFloat, krhi::Op::ClearTextureFloat, krhi::Op::ClearTextureFloat,
      krhi::Op::ClearTextureUInt,  krhi::Op::ClearDepthStencil, krhi::Op::SetComputeState,
      krhi::Op::SetPushConstants,  krhi::Op::DispatchIndirect,  krhi::Op::SetMeshletState,
      krhi::Op::SetPushConstants,  krhi::Op::DispatchMeshIndirect, krhi::Op::SetComputeState,
      krhi::Op::SetPushConstants,  krhi::Op::Dispatch};
  std::vector<krhi::Op> ops;
  for (const krhi::Command* command : work) ops.push_back(command->op);
  ASSERT_EQ(ops, expected);
  EXPECT_TRUE(Names(*work[0], "albedo"));
  EXPECT_TRUE(Names(*work[1], "normal"));
  EXPECT_TRUE(Names(*work[2], "emissive"));
  EXPECT_TRUE(Names(*work[3], "capture visibility"));
  EXPECT_TRUE(Names(*work[4], "capture depth"));
  EXPECT_TRUE(Names(*work[5], "scene args"));
  for (std::size_t push : {6u, 9u, 12u}) {
    EXPECT_EQ(Pushed(*work[push]).frame, capture_frame) << push;
    EXPECT_EQ(Pushed(*work[push]).pass, capture_scene) << push;
  }
  EXPECT_EQ(work[7]->values, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(work[8]->label, "viewport 0 0 100 100");
  EXPECT_TRUE(Names(*work[8], "capture visibility"));
  EXPECT_TRUE(Names(*work[8], "capture depth"));
  EXPECT_FALSE(Names(*work[8], "visibility"));
  EXPECT_EQ(work[10]->values, (std::vector<std::uint64_t>{16, 1}));
  EXPECT_EQ(work[13]->values, (std::vector<std::uint64_t>{13, 13, 1}));  // (100 + 7) / 8

  // Before the resolve: the visibility target readable, the three targets writable.
  const auto resolve = std::find_if(commands.begin(), commands.end(),
                                    [&](const krhi::Command& x) { return &x == work[11]; });
  std::vector<std::pair<std::string, krhi::ResourceStates>> states;
  for (auto it = commands.begin(); it != resolve; ++it) {
    if (it->op == krhi::Op::Barrier && !it->objects.empty()) states.emplace_back(it->objects[0].name, it->after);
  }
  auto last_state = [&](std::string_view name) {
    for (auto it = states.rbegin(); it != states.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return krhi::ResourceStates::Unknown;
  };
  EXPECT_EQ(last_state("capture visibility"), krhi::ResourceStates::ShaderResource);
  for (const char* name : {"albedo", "normal", "emissive"}) {
    EXPECT_EQ(last_state(name), krhi::ResourceStates::UnorderedAccess) << name;
  }

  // After the view, the thread's draws use the renderer's frame constants again.
  core.Commands().Dispatch(cull, 0, 1, 1, 1);
  EXPECT_EQ(Pushed(c.FrameCommands()[c.FrameCommands().size() - 2]).frame,
            r.BufferReadIndex(core.FrameConstantsBuffer()));
  core.EndFrame();

  // The blocks the capture wrote.
  const FrameConstants uploaded = [&] {
    FrameConstants f;
    std::memcpy(static_cast<void*>(&f), c.Contents(capture.FrameBuffer()).data(), sizeof f);
    return f;
  }();
  FrameConstants frame;
  BuildCameraView(frame, CameraPose{}, c.sun, PackRenderSize(1280, 720), 7.5f, 1.0f);
  frame.frame_index = 0;
  frame.sky_lighting[0] = r.BufferReadIndex(core.SkyLightingBuffer());
  const FrameConstants wanted =
      CaptureFrameConstants(ViewRecord(pose).values, frame, 100, r.BufferReadIndex(capture.LightingBuffer()));
  EXPECT_EQ(std::memcmp(&uploaded, &wanted, sizeof wanted), 0);
  EXPECT_EQ(uploaded.camera_pos_hi[0], 40.0f);
  EXPECT_EQ(uploaded.sun_radiance[2], 5.0f);
  EXPECT_NE(uploaded.lighting[0], 0u);

  const auto scene = c.Contents(capture.SceneBuffer());
  EXPECT_EQ(scene[0], std::byte{0x5A});
  EXPECT_EQ(Read<std::uint32_t>(scene, capture_block::kPhase), 4u);
  EXPECT_EQ(Read<std::uint32_t>(scene, capture_block::kVisBuffer), r.Heap().Index(capture.VisibilitySlot()));
  EXPECT_EQ(Read<std::uint32_t>(scene, capture_block::kTileShift), 4u);
  const std::uint32_t outputs[] = {Read<std::uint32_t>(scene, capture_block::kHdrOut),
                                   Read<std::uint32_t>(scene, capture_block::kCaptureNormal),
                                   Read<std::uint32_t>(scene, capture_block::kCaptureEmissive)};
  EXPECT_EQ(outputs[0], r.TextureMipWriteIndex(albedo, 0));
  EXPECT_EQ(outputs[1], r.TextureMipWriteIndex(normal, 0));
  EXPECT_EQ(outputs[2], r.TextureMipWriteIndex(emissive, 0));
  EXPECT_NE(outputs[0], 0u);
  EXPECT_NE(outputs[0], outputs[1]);
  EXPECT_NE(outputs[1], outputs[2]);
}

TEST(SceneView, AnEmptySceneLeavesTheTargetsClearedAndDrawsNothing) {
  Capture c;
  const krhi::TextureHandle albedo = c.Target(16, "albedo"), normal = c.Target(16, "normal"),
                            emissive = c.Target(16, "emissive");
  // Something to clear away: the immediate list goes out when the frame begins.
  const std::vector<std::byte> texels(16 * 16 * 8, std::byte{0x3C});
  for (const auto& t : {albedo, normal, emissive}) {
    c.Core().Resources().ImmediateList()->WriteTexture(t, 0, 0, texels, 16 * 8);
  }
  ASSERT_TRUE(c.Begin());
  bool drew = false;
  SceneViewInputs inputs;
  inputs.draw = [&](std::uint32_t) { drew = true; };
  c.capture->RenderSceneView(nullptr, ViewRecord(CameraPose{}).values, albedo.get(), normal.get(), emissive.get(),
                             inputs);
  const auto ops = c.FrameOps();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), krhi::Op::ClearTextureFloat), 3);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), krhi::Op::ClearTextureUInt), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), krhi::Op::ClearDepthStencil), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), krhi::Op::Dispatch), 0);
  EXPECT_FALSE(drew);
  EXPECT_FALSE(ThreadSceneViewOverride().active);
  c.Core().EndFrame();
  for (const auto& t : {albedo, normal, emissive}) {
    const auto contents = c.Device().TextureContents(t, 0, 0);
    ASSERT_EQ(contents.size(), texels.size());
    EXPECT_TRUE(std::all_of(contents.begin(), contents.end(), [](std::byte b) { return b == std::byte{0}; }))
        << t->DebugName();
  }
}

TEST(SceneView, WithoutADrawTheViewStillResolvesAndTheOverrideComesBack) {
  Capture c;
  const krhi::TextureHandle albedo = c.Target(64, "albedo"), normal = c.Target(64, "normal"),
                            emissive = c.Target(64, "emissive");
  ASSERT_TRUE(c.Begin());
  SceneViewInputs inputs;
  inputs.has_instances = true;
  c.capture->RenderSceneView(nullptr, ViewRecord(CameraPose{}).values, albedo.get(), normal.get(), emissive.get(),
                             inputs);
  EXPECT_FALSE(ThreadSceneViewOverride().active);
  EXPECT_EQ(ThreadSceneViewOverride().frame_constants, 0u);
  EXPECT_EQ(c.FrameCommands().back().op, krhi::Op::Dispatch);
  EXPECT_EQ(c.FrameCommands().back().values, (std::vector<std::uint64_t>{8, 8, 1}));
  EXPECT_EQ(Pushed(c.FrameCommands()[c.FrameCommands().size() - 2]).frame,
            c.Core().Resources().BufferReadIndex(c.capture->FrameBuffer()));
  c.Core().EndFrame();
}

// Job workers recording views at once, each on its own list with its own edge: every view
// sees its own override and resolves its own size.
TEST(SceneView, WorkersRecordingViewsAtOnceEachKeepTheirOwn) {
  Capture c;
  ASSERT_TRUE(c.Begin());
  constexpr int kWorkers = 4;
  constexpr int kViews = 25;
  std::vector<krhi::CommandListHandle> lists;
  std::vector<std::array<krhi::TextureHandle, 3>> targets;
  for (int w = 0; w < kWorkers; ++w) {
    lists.push_back(c.Device().CreateCommandList({}));
    const std::uint32_t edge = 16u * static_cast<std::uint32_t>(w + 1);
    targets.push_back({c.Target(edge, "albedo"), c.Target(edge, "normal"), c.Target(edge, "emissive")});
  }
  std::vector<int> wrong(kWorkers, 0);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      krhi::ICommandList& list = *lists[w];
      list.Open();
      c.Core().Resources().SetThreadCommandList(&list);
      const std::uint32_t edge = 16u * static_cast<std::uint32_t>(w + 1);
      for (int i = 0; i < kViews; ++i) {
        SceneViewInputs inputs;
        inputs.has_instances = true;
        inputs.draw = [&](std::uint32_t) {
          const SceneViewOverride& view = ThreadSceneViewOverride();
          if (!view.active || view.width != edge || view.framebuffer.colors.empty() ||
              view.framebuffer.colors[0]->Desc().width != edge) {
            ++wrong[w];
          }
        };
        c.capture->RenderSceneView(nullptr, ViewRecord(CameraPose{}).values, targets[w][0].get(),
                                   targets[w][1].get(), targets[w][2].get(), inputs);
        const krhi::Command& last = c.Device().Commands(list).back();
        const std::uint64_t groups = (edge + 7) / 8;
        if (last.op != krhi::Op::Dispatch || last.values != std::vector<std::uint64_t>{groups, groups, 1}) {
          ++wrong[w];
        }
        if (ThreadSceneViewOverride().active) ++wrong[w];
      }
      c.Core().Resources().SetThreadCommandList(nullptr);
      list.Close();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(wrong[w], 0) << w;
  c.Core().EndFrame();
}

TEST(SceneView, ViewsThatCannotBeCapturedRecordNothing) {
  enum Case { kNoFrame, kNoAlbedo, kNoNormal, kNoEmissive, kNoPipeline, kEmptyTarget };
  for (Case which : {kNoFrame, kNoAlbedo, kNoNormal, kNoEmissive, kNoPipeline, kEmptyTarget}) {
    SCOPED_TRACE(which);
    Capture c(Settings{}, which == kNoPipeline ? ShaderBlobPair{} : Code());
    krhi::TextureHandle albedo = c.Target(which == kEmptyTarget ? 0 : 32, "albedo");
    const krhi::TextureHandle normal = c.Target(32, "normal"), emissive = c.Target(32, "emissive");
    if (which != kNoFrame) {
      ASSERT_TRUE(c.Begin());
    }
    const std::uint32_t marks = c.Core().Crumbs().NextPassIndex();
    const std::size_t before = which == kNoFrame ? 0 : c.FrameCommands().size();
    bool drew = false;
    SceneViewInputs inputs;
    inputs.has_instances = true;
    inputs.draw = [&](std::uint32_t) { drew = true; };
    c.capture->RenderSceneView(nullptr, ViewRecord(CameraPose{}).values, which == kNoAlbedo ? nullptr : albedo.get(),
                               which == kNoNormal ? nullptr : normal.get(),
                               which == kNoEmissive ? nullptr : emissive.get(), inputs);
    EXPECT_FALSE(drew);
    EXPECT_EQ(c.Core().Crumbs().NextPassIndex(), marks);
    if (which != kNoFrame) {
      EXPECT_EQ(c.FrameCommands().size(), before);
      c.Core().EndFrame();
    }
    EXPECT_FALSE(ThreadSceneViewOverride().active);
  }
}

// Outside a view a meshlet draw covers the render size: the back buffer scaled by the
// resolution scale clamped to 0.25..1.
TEST(SceneDraws, AMeshletDrawOutsideAViewUsesTheClampedRenderSize) {
  const struct {
    float scale;
    const char* viewport;
  } cases[] = {{2.0f, "viewport 0 0 1280 720"}, {0.1f, "viewport 0 0 320 180"}, {0.5f, "viewport 0 0 640 360"}};
  for (const auto& [scale, viewport] : cases) {
    SCOPED_TRACE(scale);
    Settings settings;
    settings.resolution_scale = scale;
    Capture c(settings);
    RendererCore& core = c.Core();
    const std::uint32_t meshlets = core.Pipelines().CreateMeshPipeline({}, Code(), Code(), true);
    const std::uint32_t args = core.Resources().CreateBuffer({64, 4, true, true, "scene args"});
    ASSERT_TRUE(c.Begin());
    core.Commands().DrawMeshletsIndirect(meshlets, 0, args, 0);
    const auto& commands = c.FrameCommands();
    ASSERT_GE(commands.size(), 3u);
    const krhi::Command& state = commands[commands.size() - 3];
    EXPECT_EQ(state.op, krhi::Op::SetMeshletState);
    EXPECT_EQ(state.label, viewport);
    EXPECT_TRUE(Names(state, "visibility"));
    EXPECT_EQ(commands.back().op, krhi::Op::DispatchMeshIndirect);
    core.EndFrame();
  }
}

}  // namespace
}  // namespace kemlin::render
