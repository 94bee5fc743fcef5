#include "engine/render/internal/scene_shadows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/internal/draw_commands.h"
#include "engine/render/internal/renderer_core.h"
#include "engine/render/internal/scene_lighting_passes.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "engine/render/shaders/scene/shader_list.h"
#include "engine/render/shaders/shader_list.h"
#include "engine/render/tests/test_core.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::render {
namespace {

using test::TestGpuContextDesc;

ShaderBlobPair Spirv(const ShaderBlobPair& pair) { return {pair.spirv, {}}; }

// Five distinct blobs, so each pipeline stage can be told by its code.
ShadowCasterShaders Shaders() {
  ShadowCasterShaders shaders;
  shaders.pixel = Spirv(scan_testdata::empty_cs());
  shaders.mesh_pixel = Spirv(scan_testdata::scan_reads());
  shaders.amplification = Spirv(scan_testdata::scan_whole());
  shaders.mesh = Spirv(scan_testdata::scan_array());
  shaders.vertex = Spirv(scan_testdata::frame_blocks());
  return shaders;
}

bool SameCode(const krhi::ShaderHandle& shader, const ShaderBlobPair& blob) {
  if (!shader) return false;
  const auto code = shader->Bytecode();
  return code.size() == blob.spirv.size() && std::memcmp(code.data(), blob.spirv.data(), code.size()) == 0;
}

TestGpuContextDesc MeshShaderDevice(bool device_has_them = true) {
  TestGpuContextDesc desc;
  desc.mesh_shaders = true;
  desc.device.features[static_cast<std::size_t>(krhi::Feature::MeshShaders)] = device_has_them;
  return desc;
}

struct Booted {
  explicit Booted(const TestGpuContextDesc& desc = {}) {
    testing::internal::CaptureStderr();
    made = test::BootTestCore(Settings{}, desc);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(made.core) << made.error;
  }
  RendererCore& core() { return *made.core; }
  krhi::RecordingDevice& device() { return made.context->Recording(); }
  test::TestCore made;
};

template <class T>
T Read(std::span<const std::byte> bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

TEST(ShadowLevels, EachLevelHasItsOwnThreeBlocksStartingBlank) {
  Booted b(MeshShaderDevice());
  RendererCore& core = b.core();
  GpuResources& r = core.Resources();
  ShadowLevels levels(*core.Device(), r, core.Pipelines());
  levels.CreateShadowLevels(core.DeviceInfo().mesh_shaders, Shaders());
  r.WaitGpuIdle(false);

  std::vector<std::uint32_t> seen;
  for (std::uint32_t i = 0; i < kMaxShadowLevels; ++i) {
    const ShadowViewBuffers& level = levels.Level(i);
    for (std::uint32_t handle : {level.frame, level.lighting, level.scene}) {
      ASSERT_NE(handle, 0u);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), handle), 0) << "level " << i;
      seen.push_back(handle);
      EXPECT_EQ(r.Buffer(handle)->Desc().byte_size, kShadowBlockBytes);
      EXPECT_TRUE(r.Buffer(handle)->Desc().is_constant_buffer);
    }
    EXPECT_EQ(r.Buffer(level.frame)->Desc().debug_name, "shadow level frame");
    EXPECT_EQ(r.Buffer(level.lighting)->Desc().debug_name, "shadow level lighting");
    EXPECT_EQ(r.Buffer(level.scene)->Desc().debug_name, "scene shadow level");
  }
  EXPECT_THROW((void)levels.Level(kMaxShadowLevels), std::out_of_range);

  // Level 15's blocks as uploaded: exposure and the sun's radius, a zero lighting block, a
  // blank scene block.
  const ShadowViewBuffers& last = levels.Level(15);
  const auto frame = b.device().BufferContents(r.Buffer(last.frame));
  EXPECT_EQ(Read<float>(frame, 252), 1.0f);
  EXPECT_EQ(Read<float>(frame, 268), 0.00465f);
  for (std::size_t at = 0; at < 400; at += 4) {
    if (at != 252 && at != 268) {
      EXPECT_EQ(Read<std::uint32_t>(frame, at), 0u) << at;
    }
  }
  const auto lighting = b.device().BufferContents(r.Buffer(last.lighting));
  for (std::size_t at = 0; at < 272; at += 4) EXPECT_EQ(Read<std::uint32_t>(lighting, at), 0u) << at;
  const auto scene = b.device().BufferContents(r.Buffer(last.scene));
  EXPECT_EQ(Read<float>(scene, 136), 1.0f);
  EXPECT_EQ(Read<std::uint32_t>(scene, 280), 3u);
  for (std::size_t at = 0; at < 504; at += 4) {
    if (at != 136 && at != 280) {
      EXPECT_EQ(Read<std::uint32_t>(scene, at), 0u) << at;
    }
  }

  // The core's "frame lighting" stays the only one.
  std::size_t frame_lighting = 0;
  for (std::uint32_t handle = 1; handle < 200; ++handle) {
    if (krhi::BufferHandle buffer = r.Buffer(handle); buffer && buffer->Desc().debug_name == "frame lighting") {
      ++frame_lighting;
    }
  }
  EXPECT_EQ(frame_lighting, 1u);
}

void ExpectCasterState(const krhi::RenderState& state, const krhi::FramebufferLayout& targets) {
  EXPECT_EQ(state.cull, krhi::CullMode::None);
  EXPECT_FALSE(state.depth_test);
  EXPECT_FALSE(state.depth_write);
  EXPECT_EQ(state.color_write_mask, 0u);
  EXPECT_FALSE(state.depth_clip);
  EXPECT_FALSE(state.blend);
  ASSERT_EQ(targets.color_formats.size(), 1u);
  EXPECT_EQ(targets.color_formats[0], krhi::Format::R8_UNORM);
  EXPECT_EQ(targets.depth_format, krhi::Format::Unknown);
  EXPECT_EQ(targets.sample_count, 1u);
}

TEST(ShadowLevels, WithMeshShadersTheCasterIsAMeshletPipelineOverTheKeptMeshPixelShader) {
  Booted b(MeshShaderDevice());
  RendererCore& core = b.core();
  ASSERT_TRUE(core.DeviceInfo().mesh_shaders);
  RendererPipelines& p = core.Pipelines();
  ShadowLevels levels(*core.Device(), core.Resources(), p);
  const ShadowCasterShaders shaders = Shaders();
  levels.CreateShadowLevels(true, shaders);

  const PipelineRecord* caster = p.Record(levels.CasterPipeline());
  ASSERT_NE(caster, nullptr);
  EXPECT_EQ(caster->kind, PipelineKind::FixedMeshlet);
  EXPECT_EQ(caster->targets, TargetChoice::ShadowCaster);
  ASSERT_NE(caster->meshlet, nullptr);
  const krhi::MeshletPipelineDesc& desc = caster->meshlet->Desc();
  EXPECT_TRUE(SameCode(desc.as, shaders.amplification));
  EXPECT_TRUE(SameCode(desc.ms, shaders.mesh));
  EXPECT_TRUE(SameCode(desc.ps, shaders.mesh_pixel));
  EXPECT_EQ(desc.layout, core.BindlessLayout());  // the layout every pipeline takes
  ExpectCasterState(desc.render_state, desc.targets);
  EXPECT_TRUE(SameCode(p.ShadowCasterPixel(), shaders.pixel));

  // A module's own casters share the state and the kept pixel shaders.
  const ShaderBlobPair own = Spirv(scan_testdata::scan_whole());
  const PipelineRecord* mesh_caster = p.Record(p.CreateMeshShadowPipeline({}, own));
  ASSERT_NE(mesh_caster, nullptr);
  ASSERT_NE(mesh_caster->meshlet, nullptr);
  EXPECT_EQ(mesh_caster->meshlet->Desc().as, nullptr);
  EXPECT_TRUE(SameCode(mesh_caster->meshlet->Desc().ps, shaders.mesh_pixel));
  ExpectCasterState(mesh_caster->meshlet->Desc().render_state, mesh_caster->meshlet->Desc().targets);
  const PipelineRecord* vertex_caster = p.Record(p.CreateShadowPipeline(own, {}));
  ASSERT_NE(vertex_caster, nullptr);
  ASSERT_NE(vertex_caster->graphics, nullptr);
  EXPECT_TRUE(SameCode(vertex_caster->graphics->Desc().ps, shaders.pixel));
  const PipelineRecord* own_pixel = p.Record(p.CreateShadowPipeline(own, own));
  ASSERT_NE(own_pixel, nullptr);
  EXPECT_TRUE(SameCode(own_pixel->graphics->Desc().ps, own));
  ExpectCasterState(own_pixel->graphics->Desc().render_state, own_pixel->graphics->Desc().targets);
}

TEST(ShadowLevels, WithoutMeshShadersTheCasterIsAGraphicsPipelineOverTheSceneVertexShader) {
  Booted b;
  RendererCore& core = b.core();
  ASSERT_FALSE(core.DeviceInfo().mesh_shaders);
  RendererPipelines& p = core.Pipelines();
  ShadowLevels levels(*core.Device(), core.Resources(), p);
  const ShadowCasterShaders shaders = Shaders();
  levels.CreateShadowLevels(false, shaders);

  const PipelineRecord* caster = p.Record(levels.CasterPipeline());
  ASSERT_NE(caster, nullptr);
  EXPECT_EQ(caster->kind, PipelineKind::FixedGraphics);
  ASSERT_NE(caster->graphics, nullptr);
  const krhi::GraphicsPipelineDesc& desc = caster->graphics->Desc();
  EXPECT_TRUE(SameCode(desc.vs, shaders.vertex));
  EXPECT_TRUE(SameCode(desc.ps, shaders.pixel));
  EXPECT_EQ(desc.primitive, krhi::PrimitiveType::TriangleList);
  ExpectCasterState(desc.render_state, desc.targets);
  EXPECT_EQ(p.ShadowCasterMeshPixel(), nullptr);
  EXPECT_EQ(p.CreateMeshShadowPipeline({}, shaders.mesh), 0u);  // no mesh shaders here
}

TEST(ShadowLevels, MissingShadersGiveNoPipelineAndARefusedOneAnEmptyEntry) {
  {
    Booted b(MeshShaderDevice());
    ShadowCasterShaders shaders = Shaders();
    shaders.mesh = {};
    ShadowLevels levels(*b.core().Device(), b.core().Resources(), b.core().Pipelines());
    levels.CreateShadowLevels(true, shaders);
    EXPECT_EQ(levels.CasterPipeline(), 0u);
    EXPECT_NE(levels.Level(0).frame, 0u);  // the buffers do not depend on the shaders
  }
  {
    Booted b;
    ShadowCasterShaders shaders = Shaders();
    shaders.vertex = {};
    ShadowLevels levels(*b.core().Device(), b.core().Resources(), b.core().Pipelines());
    levels.CreateShadowLevels(false, shaders);
    EXPECT_EQ(levels.CasterPipeline(), 0u);
  }
  {
    // The context offers mesh shaders but the device refuses the pipeline: the entry stays.
    Booted b(MeshShaderDevice(false));
    RendererPipelines& p = b.core().Pipelines();
    ShadowLevels levels(*b.core().Device(), b.core().Resources(), p);
    const std::size_t before = p.Size();
    levels.CreateShadowLevels(true, Shaders());
    ASSERT_NE(levels.CasterPipeline(), 0u);
    EXPECT_EQ(p.Size(), before + 1);
    EXPECT_EQ(p.Record(levels.CasterPipeline())->kind, PipelineKind::FixedMeshlet);
    EXPECT_EQ(p.Record(levels.CasterPipeline())->meshlet, nullptr);
  }
}

TEST(ShadowLevels, TheCasterFramebufferIsMadeOnceAndRetriedWhileRefused) {
  {
    Booted b;
    ShadowLevels levels(*b.core().Device(), b.core().Resources(), b.core().Pipelines());
    const std::uint64_t before = b.device().LiveObjectCount();
    const krhi::RenderTargets* first = levels.ShadowCasterFramebuffer();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->colors.size(), 1u);
    EXPECT_EQ(first->depth, nullptr);
    const krhi::TextureDesc& desc = first->colors[0]->Desc();
    EXPECT_EQ(desc.width, 4096u);
    EXPECT_EQ(desc.height, 4096u);
    EXPECT_EQ(desc.mip_levels, 1u);
    EXPECT_EQ(desc.sample_count, 1u);
    EXPECT_EQ(desc.format, krhi::Format::R8_UNORM);
    EXPECT_TRUE(desc.is_render_target);
    EXPECT_EQ(desc.debug_name, "shadow caster target");
    const std::uint64_t made = b.device().LiveObjectCount();
    EXPECT_EQ(made, before + 1);
    EXPECT_EQ(levels.ShadowCasterFramebuffer(), first);
    EXPECT_EQ(b.device().LiveObjectCount(), made);
  }
  {
    TestGpuContextDesc desc;
    desc.device.unsupported_formats = {krhi::Format::R8_UNORM};
    Booted b(desc);
    ShadowLevels levels(*b.core().Device(), b.core().Resources(), b.core().Pipelines());
    const std::uint32_t errors = b.device().ErrorCount();
    EXPECT_EQ(levels.ShadowCasterFramebuffer(), nullptr);
    EXPECT_EQ(b.device().ErrorCount(), errors + 1);
    EXPECT_EQ(levels.ShadowCasterFramebuffer(), nullptr);
    EXPECT_EQ(b.device().ErrorCount(), errors + 2);  // asked again, not remembered as failed
  }
}

TEST(ShadowLevels, BothPassesAskingAtOnceShareOneTarget) {
  Booted b;
  ShadowLevels levels(*b.core().Device(), b.core().Resources(), b.core().Pipelines());
  const std::uint64_t before = b.device().LiveObjectCount();
  std::vector<const krhi::RenderTargets*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = levels.ShadowCasterFramebuffer(); });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (const krhi::RenderTargets* targets : seen) EXPECT_EQ(targets, seen[0]);
  EXPECT_EQ(b.device().LiveObjectCount(), before + 1);
}

TEST(ShadowLevels, TheCasterShadersAreFoundByTheirRegistryNames) {
  const ShadowCasterShaders expected = Shaders();
  const std::vector<std::pair<std::string, ShaderBlobPair>> registry{
      {"engine/render/shaders:shadow_caster_ps", expected.pixel},
      {"engine/render/shaders:shadow_caster_mesh_ps", expected.mesh_pixel},
      {"engine/render/shaders/scene:meshlet_as", expected.amplification},
      {"engine/render/shaders/scene:meshlet_ms", expected.mesh},
      {"engine/render/shaders/scene:meshlet_vs", expected.vertex}};
  const ShadowCasterShaders found = FindShadowCasterShaders([&](std::string_view name) {
    for (const auto& [registered, blob] : registry) {
      if (registered == name) return blob;
    }
    return ShaderBlobPair{};
  });
  EXPECT_EQ(found.pixel.spirv.data(), expected.pixel.spirv.data());
  EXPECT_EQ(found.mesh_pixel.spirv.data(), expected.mesh_pixel.spirv.data());
  EXPECT_EQ(found.amplification.spirv.data(), expected.amplification.spirv.data());
  EXPECT_EQ(found.mesh.spirv.data(), expected.mesh.spirv.data());
  EXPECT_EQ(found.vertex.spirv.data(), expected.vertex.spirv.data());
  // The core and scene shader lists register the very blobs under these names.
  const ShadowCasterShaders registered = FindShadowCasterShaders(FindShader);
  EXPECT_EQ(registered.pixel.spirv.data(), shaders::shadow_caster_ps().spirv.data());
  EXPECT_EQ(registered.mesh_pixel.spirv.data(), shaders::shadow_caster_mesh_ps().spirv.data());
  EXPECT_EQ(registered.amplification.spirv.data(), shaders::scene::meshlet_as().spirv.data());
  EXPECT_EQ(registered.mesh.spirv.data(), shaders::scene::meshlet_ms().spirv.data());
  EXPECT_EQ(registered.vertex.spirv.data(), shaders::scene::meshlet_vs().spirv.data());
  EXPECT_FALSE(registered.vertex.spirv.empty());
  // Nothing registered: every blob empty, and the levels then make no pipeline.
  const ShadowCasterShaders none = FindShadowCasterShaders([](std::string_view) { return ShaderBlobPair{}; });
  EXPECT_TRUE(none.pixel.spirv.empty() && none.mesh.spirv.empty() && none.vertex.spirv.empty());
}

// One frame of a shadow pass over a booted core: the pass's objects by name, a frame list
// open on the core, and a log of what the recorder called back, in order.
struct PassFixture {
  explicit PassFixture(const TestGpuContextDesc& desc = MeshShaderDevice())
      : b(desc),
        levels(*b.core().Device(), b.core().Resources(), b.core().Pipelines()),
        passes(b.core().Resources(), levels) {
    levels.CreateShadowLevels(b.core().DeviceInfo().mesh_shaders, Shaders());
    krhi::IDevice& device = *b.core().Device();
    krhi::TextureDesc atlas_desc;
    atlas_desc.width = atlas_desc.height = 256;
    atlas_desc.format = krhi::Format::R32_UINT;
    atlas_desc.is_uav = true;
    atlas_desc.initial_state = krhi::ResourceStates::ShaderResource;
    atlas_desc.debug_name = "atlas";
    atlas = device.CreateTexture(atlas_desc);
    atlas_desc.width = 3 * 512;
    atlas_desc.height = 4 * 512;
    atlas_desc.debug_name = "local atlas";
    local_atlas = device.CreateTexture(atlas_desc);
    krhi::BufferDesc raw;
    raw.byte_size = 4096;
    raw.can_have_raw_views = true;
    raw.debug_name = "page table";
    page_table = device.CreateBuffer(raw);
    krhi::BufferDesc constant;
    constant.byte_size = 256;
    constant.is_constant_buffer = true;
    constant.debug_name = "shadow constants";
    constants = device.CreateBuffer(constant);
    constant.debug_name = "surface look";
    look = device.CreateBuffer(constant);

    frame_constants.time_s = 12.5f;
    frame_constants.camera_pos_hi[1] = 40.0f;
    frame_constants.viewport_size[0] = 1920.0f;
    frame_constants.lighting[0] = 77;

    frame.resources = &resources;
    frame.frame = &frame_constants;
    frame.scene_has_tasks = true;
    frame.draw_scene = [this](std::uint32_t block, float texel_m) {
      Note("scene " + std::to_string(block) + " " + std::to_string(texel_m));
    };
    frame.breadcrumb = [this](std::string_view label, std::int64_t value) {
      log.push_back(std::string(label) + " " + std::to_string(value));
    };
    casters.push_back([this](PassContext&) {
      Note("caster a");
      // A caster that leaves the atlas readable: the next view must make it writable again.
      List().SetTextureState(Atlas(), krhi::kAllSubresources, krhi::ResourceStates::ShaderResource);
      List().CommitBarriers();
    });
    casters.push_back([this](PassContext&) { Note("caster b"); });
    frame.casters = casters;

    list = b.device().CreateCommandList({});
    list->Open();
    b.core().SetFrameOpen(list.get());
  }
  ~PassFixture() { b.core().SetFrameOpen(nullptr); }

  void Bind(bool sun, bool local, bool with_look) {
    resources.textures.clear();
    resources.buffers.clear();
    if (sun) {
      resources.textures.push_back({"ShadowAtlas", atlas.get()});
      resources.buffers.push_back({"ShadowPageTable", page_table.get()});
      resources.buffers.push_back({"ShadowConstants", constants.get()});
    }
    if (local) resources.textures.push_back({"LocalShadowAtlas", local_atlas.get()});
    if (with_look) resources.buffers.push_back({"SurfaceLook", look.get()});
  }
  krhi::ICommandList& List() { return *b.core().Resources().RecordingTarget(); }
  const krhi::TextureHandle& Atlas() const { return drawing_local ? local_atlas : atlas; }
  std::vector<krhi::Command> Commands() { return b.device().Commands(*list); }

  // A draw or callback: what the thread's scene view says, and whether the atlas's last
  // barrier made it writable.
  void Note(const std::string& what) {
    const SceneViewOverride& view = ThreadSceneViewOverride();
    std::string line = what;
    line += view.active ? " view " + std::to_string(view.width) + "x" + std::to_string(view.height) : " no view";
    if (view.frame_constants != 0) line += " fc " + std::to_string(view.frame_constants);
    if (view.framebuffer.colors.size() == 1 && view.framebuffer.colors[0] &&
        view.framebuffer.colors[0]->DebugName() == "shadow caster target") {
      line += " target";
    }
    const auto commands = Commands();
    std::string state = " atlas untouched";
    for (const krhi::Command& c : commands) {
      if (c.op == krhi::Op::Barrier && !c.objects.empty() && c.objects[0].name == Atlas()->DebugName()) {
        state = c.after == krhi::ResourceStates::UnorderedAccess ? " atlas writable" : " atlas readable";
      }
    }
    log.push_back(line + state);
  }

  // The bytes last written into a buffer handle on the frame list.
  std::vector<std::byte> Written(std::uint32_t handle) {
    const krhi::BufferHandle buffer = b.core().Resources().Buffer(handle);
    std::vector<std::byte> bytes;
    for (const krhi::Command& c : Commands()) {
      if (c.op == krhi::Op::WriteBuffer && !c.objects.empty() && c.objects[0].id == buffer->Id()) bytes = c.data;
    }
    return bytes;
  }

  Booted b;
  ShadowLevels levels;
  ShadowCasterPasses passes;
  krhi::TextureHandle atlas, local_atlas;
  krhi::BufferHandle page_table, constants, look;
  graph::PassResources resources;
  FrameConstants frame_constants;
  ShadowPassFrame frame;
  std::vector<ShadowCasterCallback> casters;
  std::vector<std::string> log;
  krhi::CommandListHandle list;
  bool drawing_local = false;
  alignas(std::max_align_t) std::byte context_storage[64]{};
  PassContext& context = *reinterpret_cast<PassContext*>(context_storage);
};

std::string Fc(const ShadowViewBuffers& buffers) { return " fc " + std::to_string(buffers.frame); }

TEST(ShadowCasters, EachLevelMarksThenDrawsTheSceneThenTheCastersIntoItsOwnView) {
  PassFixture f;
  f.Bind(true, false, false);
  ShadowCasterViews views;
  views.count = 2;
  views.texel_m[0] = 0.5f;
  views.texel_m[1] = 2.0f;
  f.passes.RecordShadowCasters(&views, f.frame, f.context);
  const std::string view0 = " view 4096x4096" + Fc(f.levels.Level(0)) + " target atlas writable";
  const std::string view1 = " view 4096x4096" + Fc(f.levels.Level(1)) + " target atlas writable";
  const std::vector<std::string> expected{
      "shadow level 0",
      "scene " + std::to_string(f.levels.Level(0).scene) + " 0.500000" + view0,
      "caster a" + view0,
      "caster b" + view0,
      "shadow level 1",
      "scene " + std::to_string(f.levels.Level(1).scene) + " 2.000000" + view1,
      "caster a" + view1,
      "caster b" + view1,
  };
  EXPECT_EQ(f.log, expected);
  EXPECT_FALSE(ThreadSceneViewOverride().active);
  EXPECT_TRUE(ThreadSceneViewOverride().framebuffer.colors.empty());
}

TEST(ShadowCasters, TheLevelBlocksNameTheShadowInputsAndTheView) {
  for (bool with_look : {false, true}) {
    SCOPED_TRACE(with_look);
    PassFixture f;
    f.Bind(true, false, with_look);
    ShadowCasterViews views;
    views.count = 3;
    for (int i = 0; i < 16; ++i) views.views[2].view_proj[i] = static_cast<float>(i + 1);
    views.views[2].frustum[5][3] = -9.0f;
    f.passes.RecordShadowCasters(&views, f.frame, f.context);
    GpuResources& r = f.b.core().Resources();
    const ShadowViewBuffers& level = f.levels.Level(2);

    const std::vector<std::byte> lighting = f.Written(level.lighting);
    ASSERT_EQ(lighting.size(), sizeof(FrameLighting));
    FrameLighting expected;
    expected.flags = with_look ? 0x1004u : 0x4u;
    expected.shadow_level = 2;
    expected.shadow_constants.index = r.BufferViewReadIndex(f.constants);
    expected.shadow_page_table.index = r.BufferViewReadIndex(f.page_table);
    expected.shadow_atlas_uav.index = r.TextureViewWriteIndex(f.atlas);
    expected.surface_look.index = with_look ? r.BufferViewReadIndex(f.look) : 0;
    EXPECT_NE(expected.shadow_constants.index, 0u);
    EXPECT_NE(expected.shadow_page_table.index, expected.shadow_constants.index);
    EXPECT_EQ(std::memcmp(lighting.data(), &expected, sizeof expected), 0);

    const std::vector<std::byte> frame = f.Written(level.frame);
    ASSERT_EQ(frame.size(), sizeof(FrameConstants));
    FrameConstants seen;
    std::memcpy(&seen, frame.data(), sizeof seen);
    EXPECT_EQ(seen.view_proj[15], 16.0f);
    EXPECT_EQ(seen.frustum[5][3], -9.0f);
    EXPECT_EQ(seen.viewport_size[0], 4096.0f);
    EXPECT_EQ(seen.viewport_size[1], 4096.0f);
    EXPECT_EQ(seen.inv_viewport_size[1], 1.0f / 4096.0f);
    EXPECT_EQ(seen.lighting[0], r.BufferReadIndex(level.lighting));
    EXPECT_EQ(seen.time_s, 12.5f);  // the rest is this frame's
    EXPECT_EQ(seen.camera_pos_hi[1], 40.0f);
  }
}

TEST(ShadowCasters, TwentyLevelsDrawSixteenAndAnEmptySceneOnlyTheCasters) {
  PassFixture f;
  f.Bind(true, false, false);
  ShadowCasterViews views;
  views.count = 20;
  f.passes.RecordShadowCasters(&views, f.frame, f.context);
  EXPECT_EQ(std::count_if(f.log.begin(), f.log.end(), [](const std::string& l) { return l.starts_with("scene"); }),
            16);
  EXPECT_EQ(f.log.back().substr(0, 8), "caster b");
  EXPECT_NE(f.log.back().find(Fc(f.levels.Level(15))), std::string::npos);

  f.log.clear();
  f.frame.scene_has_tasks = false;
  views.count = 2;
  f.passes.RecordShadowCasters(&views, f.frame, f.context);
  const std::vector<std::string> expected{"shadow level 0", "caster a", "caster b",
                                          "shadow level 1", "caster a", "caster b"};
  ASSERT_EQ(f.log.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(f.log[i].starts_with(expected[i])) << f.log[i];
}

TEST(ShadowCasters, AMissingInputRecordsNothing) {
  struct Case {
    const char* name;
    bool views, atlas_list, page_table, constants;
  };
  for (const Case& c : {Case{"no views", false, true, true, true}, Case{"no atlas", true, false, true, true},
                        Case{"no page table", true, true, false, true}, Case{"no constants", true, true, true, false}}) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    if (c.atlas_list) f.resources.textures.push_back({"ShadowAtlas", f.atlas.get()});
    if (c.page_table) f.resources.buffers.push_back({"ShadowPageTable", f.page_table.get()});
    if (c.constants) f.resources.buffers.push_back({"ShadowConstants", f.constants.get()});
    f.resources.textures.push_back({"ShadowAtlasOld", f.atlas.get()});  // names match exactly
    ShadowCasterViews views;
    views.count = 4;
    const std::size_t before = f.Commands().size();
    f.passes.RecordShadowCasters(c.views ? &views : nullptr, f.frame, f.context);
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.Commands().size(), before);
  }
}

TEST(ShadowCasters, TheCasterPipelineDrawsIntoTheLevelsTargetWithTheLevelsBlocksOnBothPaths) {
  for (bool mesh_shaders : {true, false}) {
    SCOPED_TRACE(mesh_shaders ? "mesh shaders" : "vertex path");
    PassFixture f(mesh_shaders ? MeshShaderDevice() : TestGpuContextDesc{});
    f.Bind(true, false, false);
    f.frame.casters = {};
    RendererCore& core = f.b.core();
    const std::uint32_t caster = f.levels.CasterPipeline();
    const std::uint32_t args = core.Resources().CreateBuffer({16, 4, true, true, "caster args"});
    const auto draw = [&](std::uint32_t block) {
      if (mesh_shaders) {
        core.Commands().DispatchMesh(caster, block, 1, 1, 1);
      } else {
        core.Commands().DrawIndirect(caster, block, args, 0);
      }
    };
    f.frame.draw_scene = [&](std::uint32_t block, float) { draw(block); };
    ShadowCasterViews views;
    views.count = 2;
    f.passes.RecordShadowCasters(&views, f.frame, f.context);

    const krhi::Op state_op = mesh_shaders ? krhi::Op::SetMeshletState : krhi::Op::SetGraphicsState;
    const krhi::Op draw_op = mesh_shaders ? krhi::Op::DispatchMesh : krhi::Op::DrawIndirect;
    const auto commands = f.Commands();
    std::vector<std::array<std::uint32_t, 2>> pushes;
    for (std::size_t i = 0; i + 2 < commands.size(); ++i) {
      if (commands[i].op != state_op) continue;
      ASSERT_EQ(commands[i + 1].op, krhi::Op::SetPushConstants);
      EXPECT_EQ(commands[i + 2].op, draw_op);
      const std::string text = krhi::CommandText(commands[i]);
      EXPECT_NE(text.find("shadow caster target"), std::string::npos) << text;
      std::array<std::uint32_t, 4> push{};
      ASSERT_EQ(commands[i + 1].data.size(), sizeof push);
      std::memcpy(push.data(), commands[i + 1].data.data(), sizeof push);
      pushes.push_back({push[0], push[2]});
    }
    GpuResources& r = core.Resources();
    const std::vector<std::array<std::uint32_t, 2>> expected{
        {r.BufferReadIndex(f.levels.Level(0).frame), r.BufferReadIndex(f.levels.Level(0).scene)},
        {r.BufferReadIndex(f.levels.Level(1).frame), r.BufferReadIndex(f.levels.Level(1).scene)}};
    EXPECT_EQ(pushes, expected);

    // Outside the pass the caster draws nothing.
    const std::size_t before = f.Commands().size();
    draw(f.levels.Level(0).scene);
    const auto after = f.Commands();
    for (std::size_t i = before; i < after.size(); ++i) EXPECT_NE(after[i].op, draw_op);
  }
}

// The pass as the render graph runs it: the shadows module's objects imported by name, the
// views read from the render world, the scene's casters drawn through the draw commands.
TEST(ShadowCasters, ThroughTheRenderGraphEachLevelDrawsOnThePassList) {
  Booted b(MeshShaderDevice());
  RendererCore& core = b.core();
  ShadowLevels levels(*core.Device(), core.Resources(), core.Pipelines());
  levels.CreateShadowLevels(true, Shaders());
  ShadowCasterPasses passes(core.Resources(), levels);

  krhi::TextureDesc atlas_desc;
  atlas_desc.width = atlas_desc.height = 128;
  atlas_desc.format = krhi::Format::R32_UINT;
  atlas_desc.is_uav = true;
  atlas_desc.debug_name = "sun atlas";
  krhi::BufferDesc page_desc;
  page_desc.byte_size = 1024;
  page_desc.can_have_raw_views = true;
  page_desc.debug_name = "sun pages";
  krhi::BufferDesc constants_desc;
  constants_desc.byte_size = 256;
  constants_desc.is_constant_buffer = true;
  constants_desc.debug_name = "sun constants";
  core.Graph().ImportTexture("ShadowAtlas", core.Device()->CreateTexture(atlas_desc));
  core.Graph().ImportBuffer("ShadowPageTable", core.Device()->CreateBuffer(page_desc));
  core.Graph().ImportBuffer("ShadowConstants", core.Device()->CreateBuffer(constants_desc));

  kecs::world& world = core.RenderWorld();
  world.component<ShadowCasterViews>();
  ShadowCasterViews views;
  views.count = 3;
  world.set(views);
  alignas(std::max_align_t) std::byte context_storage[64]{};
  PassContext& caster_context = *reinterpret_cast<PassContext*>(context_storage);
  int callbacks = 0;
  const std::vector<ShadowCasterCallback> casters{[&](PassContext&) { ++callbacks; }};
  const std::array reads{graph::ResourceAccess{"ShadowConstants", 0x2, 0},
                         graph::ResourceAccess{"ShadowPageTable", 0x60, 0}};
  const std::array writes{graph::ResourceAccess{"ShadowAtlas", 0x80, 0}};
  kecs::entity pass = world.entity("ShadowCasters");
  pass.set(graph::RenderPass{1, 98});
  pass.set(graph::Reads{graph::ResourceLists::Intern(reads)});
  pass.set(graph::Writes{graph::ResourceLists::Intern(writes)});
  pass.add<graph::SideEffect>();
  pass.set(graph::PassExecute{graph::AddPassCallback([&](const graph::PassContext& context) {
    if (context.commandList == nullptr) return;
    ShadowPassFrame frame;
    frame.resources = context.resources;
    frame.frame = &core.FrameConstantsCopy();
    frame.scene_has_tasks = true;
    frame.draw_scene = [&](std::uint32_t block, float) {
      core.Commands().DispatchMesh(levels.CasterPipeline(), block, 1, 1, 1);
    };
    frame.casters = casters;
    frame.breadcrumb = [&](std::string_view label, std::int64_t value) { core.Breadcrumb(label, value); };
    passes.RecordShadowCasters(world.get<ShadowCasterViews>(), frame, caster_context);
  })});

  testing::internal::CaptureStderr();
  ASSERT_TRUE(core.BeginFrame(FrameConstants{}, {}));
  core.EndFrame();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(callbacks, 3);
  const std::string executed = b.device().ExecutedText();
  std::size_t draws = 0;
  std::size_t on_target = 0;
  std::istringstream lines(executed);
  for (std::string line; std::getline(lines, line);) {
    draws += line.find("dispatchMesh") != std::string::npos;
    on_target += line.find("setMeshletState") != std::string::npos &&
                 line.find("shadow caster target") != std::string::npos;
  }
  EXPECT_EQ(draws, 3u) << executed;
  EXPECT_EQ(on_target, 3u) << executed;
  EXPECT_FALSE(ThreadSceneViewOverride().active);
}

TEST(LocalShadowCasters, SixLightsInATwoBandAtlasDrawTwelveFacesWithTheirOwnBuffers) {
  PassFixture f;
  f.drawing_local = true;
  f.Bind(false, true, true);
  LocalShadowViews views;
  views.count = 6;
  views.face_size = 512;
  views.texel_m[11] = 0.25f;
  views.views[11].view_proj[0] = 3.0f;
  f.passes.RecordLocalShadowCasters(&views, f.frame, f.context);
  ASSERT_EQ(f.log.size(), 12u * 4u);
  GpuResources& r = f.b.core().Resources();
  for (std::uint32_t face = 0; face < 12; ++face) {
    const ShadowViewBuffers& buffers = f.passes.LocalFace(face);
    ASSERT_NE(buffers.frame, 0u);
    EXPECT_EQ(r.Buffer(buffers.frame)->Desc().debug_name, "local shadow face frame");
    EXPECT_EQ(r.Buffer(buffers.lighting)->Desc().debug_name, "local shadow face lighting");
    EXPECT_EQ(r.Buffer(buffers.scene)->Desc().debug_name, "scene local shadow face");
    const std::string view = " view 512x512" + Fc(buffers) + " target atlas writable";
    EXPECT_EQ(f.log[4 * face], "local shadow face " + std::to_string(face));
    EXPECT_EQ(f.log[4 * face + 1], "scene " + std::to_string(buffers.scene) + " " +
                                       std::to_string(views.texel_m[face]) + view);
    EXPECT_EQ(f.log[4 * face + 2], "caster a" + view);
    EXPECT_EQ(f.log[4 * face + 3], "caster b" + view);
  }
  EXPECT_EQ(f.passes.LocalFace(12).frame, 0u);
  EXPECT_FALSE(ThreadSceneViewOverride().active);

  const std::vector<std::byte> lighting = f.Written(f.passes.LocalFace(11).lighting);
  ASSERT_EQ(lighting.size(), sizeof(FrameLighting));
  FrameLighting expected;
  expected.flags = 0x1800;
  expected.shadow_level = 11;
  expected.local_shadow_atlas.index = r.TextureViewWriteIndex(f.local_atlas);
  expected.local_shadow_tile = 512;
  expected.surface_look.index = r.BufferViewReadIndex(f.look);
  EXPECT_NE(expected.local_shadow_atlas.index, 0u);
  EXPECT_EQ(std::memcmp(lighting.data(), &expected, sizeof expected), 0);
  FrameConstants seen;
  const std::vector<std::byte> frame = f.Written(f.passes.LocalFace(11).frame);
  ASSERT_EQ(frame.size(), sizeof seen);
  std::memcpy(&seen, frame.data(), sizeof seen);
  EXPECT_EQ(seen.view_proj[0], 3.0f);
  EXPECT_EQ(seen.viewport_size[1], 512.0f);
  EXPECT_EQ(seen.inv_viewport_size[0], 1.0f / 512.0f);
  EXPECT_EQ(seen.lighting[0], r.BufferReadIndex(f.passes.LocalFace(11).lighting));

  // The next frame reuses the faces' buffers.
  const ShadowViewBuffers first = f.passes.LocalFace(3);
  views.count = 1;
  f.passes.RecordLocalShadowCasters(&views, f.frame, f.context);
  EXPECT_EQ(f.passes.LocalFace(3).frame, first.frame);
  EXPECT_EQ(f.passes.LocalFace(3).scene, first.scene);
}

TEST(LocalShadowCasters, FaceSizesAndAtlasesOutOfRangeDrawNothing) {
  struct Case {
    std::uint32_t count, face_size;
    bool atlas;
  };
  for (const Case& c : {Case{6, 4097, true}, Case{6, 0, true}, Case{0, 512, true}, Case{6, 512, false}}) {
    SCOPED_TRACE(std::to_string(c.count) + " lights of " + std::to_string(c.face_size));
    PassFixture f;
    f.drawing_local = true;
    f.Bind(true, c.atlas, true);
    LocalShadowViews views;
    views.count = c.count;
    views.face_size = c.face_size;
    const std::size_t before = f.Commands().size();
    f.passes.RecordLocalShadowCasters(&views, f.frame, f.context);
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.Commands().size(), before);
    EXPECT_EQ(f.passes.LocalFace(0).frame, 0u);
  }
  PassFixture f;
  f.Bind(false, true, false);
  f.passes.RecordLocalShadowCasters(nullptr, f.frame, f.context);
  EXPECT_TRUE(f.log.empty());
}

TEST(LocalShadowCasters, TheAtlasSizeBoundsTheLights) {
  struct Case {
    std::uint32_t count, face_size, width, height, faces;
  };
  const Case cases[] = {
      {6, 512, 1536, 2048, 12},         // two bands fit
      {1, 512, 1536, 2048, 6},          // one light asked for
      {6, 512, 1535, 2048, 0},          // narrower than three faces
      {6, 512, 1536, 1023, 0},          // not one band tall
      {9, 1, 3, 100, 24},               // at most four lights
      {6, 4096, 12288, 8192, 6},        // the largest face, one band
      {6, 4096, 12287, 8192, 0},        // one texel short
      {6, 4097, 20000, 20000, 0},       // face too large
      {6, 0, 20000, 20000, 0},          // no face
      {0xFFFFFFFFu, 1, 3, 0xFFFFFFFFu, 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalShadowFaceCount(c.count, c.face_size, c.width, c.height), c.faces)
        << c.count << " " << c.face_size << " " << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace kemlin::render
