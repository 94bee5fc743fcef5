#include "engine/render/internal/scene_meshlet_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/render/internal/draw_commands.h"
#include "engine/render/shaders/hiz_reduce.h"
#include "engine/render/shaders/scene/shader_list.h"
#include "engine/render/shaders/shader_list.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

using krhi::ResourceStates;

// Bindless read indices of the scene blocks and the frame constants in these tests.
constexpr std::uint32_t kFrame = 7;
constexpr std::uint32_t kScene = 20;
constexpr std::uint32_t kEarly = 21;
constexpr std::uint32_t kLate = 22;
constexpr std::uint32_t kAssemblies = 23;
constexpr std::uint32_t kAssembliesLate = 24;

// The pass on the recording device, with pipelines made from the real scene shaders.
class MeshletScenePassTest : public ::testing::TestWithParam<bool> {
 protected:
  MeshletScenePassTest() : mesh_shaders(GetParam()) {
    krhi::RecordingDeviceDesc desc;
    desc.features[static_cast<std::size_t>(krhi::Feature::MeshShaders)] = mesh_shaders;
    device = krhi::CreateRecordingDevice(desc);
    krhi::BindingLayoutDesc global;
    global.max_descriptors = 256;
    layout = device->CreateBindingLayout(global);
    bindless = device->CreateDescriptorTable(layout);

    MeshletScenePipelines pipelines;
    pipelines.instance_test = Compute(shaders::scene::meshlet_instances());
    pipelines.task_list = Compute(shaders::scene::meshlet_instances_list());
    if (mesh_shaders) {
      krhi::MeshletPipelineDesc mesh;
      mesh.as = Shader(krhi::ShaderType::Amplification, shaders::scene::meshlet_as());
      mesh.ms = Shader(krhi::ShaderType::Mesh, shaders::scene::meshlet_ms());
      mesh.ps = Shader(krhi::ShaderType::Pixel, shaders::scene::meshlet_ps());
      mesh.layout = layout;
      pipelines.meshlet = device->CreateMeshletPipeline(mesh);
    } else {
      pipelines.meshlet_cull = Compute(shaders::scene::meshlet_cull());
      krhi::GraphicsPipelineDesc draw;
      draw.vs = Shader(krhi::ShaderType::Vertex, shaders::scene::meshlet_vs());
      draw.ps = Shader(krhi::ShaderType::Pixel, shaders::scene::meshlet_ps_vertex());
      draw.layout = layout;
      pipelines.meshlet_draw = device->CreateGraphicsPipeline(draw);
    }
    MeshletSceneBuffers buffers;
    buffers.static_tasks_args = Buffer("static tasks args", 16, true);
    buffers.static_tasks_in_view = Buffer("static tasks in view", 4 * 129, false);
    buffers.instance_visibility = Buffer("instance visibility", 4 * 128, false);
    buffers.instances_listed = Buffer("instances listed", 4 * 128, false);
    buffers.instance_group_tasks = Buffer("instance group tasks", 8, false);
    if (!mesh_shaders) {
      buffers.draw_args = Buffer("meshlet draw args", 16, true);
      buffers.draw_tasks = Buffer("meshlet draw tasks", 4 * 128, false);
    }
    buffers.assembly_args = Buffer("assembly args", 32, true);
    buffers.scene_stats = Buffer("scene stats", 16, false);
    buffers.meshlet_visibility = Buffer("meshlet visibility", 4 * 128, false);
    buffers.stream_requests = Buffer("stream requests", 256, false);
    pass.emplace(std::move(pipelines), std::move(buffers), bindless);

    std::array<krhi::BufferHandle, DepthPyramid::kMaxMips> hiz_pass;
    std::array<std::uint32_t, DepthPyramid::kMaxMips> hiz_read{};
    for (std::uint32_t i = 0; i < DepthPyramid::kMaxMips; ++i) {
      krhi::BufferDesc c;
      c.byte_size = 256;
      c.is_constant_buffer = true;
      c.debug_name = "hiz pass";
      c.initial_state = ResourceStates::ConstantBuffer;
      c.keep_initial_state = true;
      hiz_pass[i] = device->CreateBuffer(c);
      hiz_read[i] = 100 + i;
    }
    hiz_constants = hiz_pass;
    pyramid.emplace(Compute(shaders::hiz_cs()), hiz_pass, hiz_read);

    krhi::TextureDesc target;
    target.width = 20;
    target.height = 10;
    target.is_render_target = true;
    target.format = krhi::Format::R32_UINT;
    target.debug_name = "Visibility";
    frame.target.targets.colors.push_back(device->CreateTexture(target));
    target.format = krhi::Format::D32;
    target.debug_name = "SceneDepth";
    target.initial_state = ResourceStates::DepthWrite;
    target.keep_initial_state = true;
    depth = device->CreateTexture(target);
    frame.target.targets.depth = depth;
    frame.target.width = 20;
    frame.target.height = 10;
    frame.frame_constants = kFrame;
    frame.scene = kScene;
    frame.scene_early = kEarly;
    frame.scene_late = kLate;
    frame.scene_assemblies = kAssemblies;
    frame.scene_assemblies_late = kAssembliesLate;
    frame.task_count = 70;
    frame.instance_slots = 100;

    list = device->CreateCommandList({});
    list->Open();
  }
  ~MeshletScenePassTest() override { EXPECT_EQ(device->ErrorCount(), 0u); }

  krhi::ShaderHandle Shader(krhi::ShaderType type, const ShaderBlobs& blobs) {
    krhi::ShaderDesc desc;
    desc.type = type;
    return device->CreateShader(desc, blobs.spirv);
  }
  krhi::ComputePipelineHandle Compute(const ShaderBlobs& blobs) {
    krhi::ComputePipelineDesc desc;
    desc.cs = Shader(krhi::ShaderType::Compute, blobs);
    desc.layout = layout;
    return device->CreateComputePipeline(desc);
  }
  krhi::BufferHandle Buffer(const char* name, std::uint64_t bytes, bool indirect) {
    krhi::BufferDesc desc;
    desc.byte_size = bytes;
    desc.struct_stride = 4;
    desc.can_have_uavs = true;
    desc.is_draw_indirect_args = indirect;
    desc.debug_name = name;
    desc.initial_state = ResourceStates::ShaderResource;
    return device->CreateBuffer(desc);
  }
  void ResizePyramid(std::uint32_t width, std::uint32_t height) {
    krhi::TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = krhi::Format::D32;
    desc.is_render_target = true;
    desc.debug_name = "SceneDepth";
    desc.initial_state = ResourceStates::DepthWrite;
    desc.keep_initial_state = true;
    depth = device->CreateTexture(desc);
    frame.target.targets.depth = depth;
    DepthPyramid::Slots slots;
    slots.depth_read = 50;
    for (std::uint32_t i = 0; i < DepthPyramid::kMaxMips; ++i) {
      slots.mip_read[i] = 60 + i;
      slots.mip_write[i] = 80 + i;
    }
    pyramid->Resize(depth, device->CreateTexture(DepthPyramid::TextureFor(width, height)), slots);
  }

  void Execute() {
    const krhi::CommandListHandle lists[] = {list};
    device->ExecuteCommandLists(lists, krhi::QueueType::Graphics);
  }
  SceneBreadcrumb Marks() {
    return [this](std::string_view label) {
      marks.push_back({std::string(label), device->Commands(*list).size()});
    };
  }
  // The work recorded, one line per step, with the breadcrumbs where they were set.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    const std::vector<krhi::Command>& commands = device->Commands(*list);
    std::size_t mark = 0;
    for (std::size_t i = 0; i <= commands.size(); ++i) {
      while (mark < marks.size() && marks[mark].second == i) out.push_back("mark " + marks[mark++].first);
      if (i == commands.size()) break;
      const krhi::Command& c = commands[i];
      const auto v = [&](std::size_t k) { return std::to_string(c.values[k]); };
      switch (c.op) {
        case krhi::Op::WriteBuffer: out.push_back("write " + c.objects[0].name); break;
        case krhi::Op::ClearBufferUInt: out.push_back("clear " + c.objects[0].name); break;
        case krhi::Op::SetPushConstants: {
          PassPush push;
          std::memcpy(&push, c.data.data(), sizeof push);
          out.push_back("push " + std::to_string(push.frame) + " " + std::to_string(push.pass));
          break;
        }
        case krhi::Op::Dispatch: out.push_back("dispatch " + v(0) + " " + v(1) + " " + v(2)); break;
        case krhi::Op::DispatchIndirect: out.push_back("dispatch indirect " + v(0)); break;
        case krhi::Op::DispatchMesh: out.push_back("mesh " + v(0) + " " + v(1) + " " + v(2)); break;
        case krhi::Op::DispatchMeshIndirect: out.push_back("mesh indirect " + v(0)); break;
        case krhi::Op::DrawIndirect: out.push_back("draw indirect " + v(0)); break;
        default: break;
      }
    }
    return out;
  }
  // The lines of one kind only.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : Log())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  bool mesh_shaders;
  std::shared_ptr<krhi::RecordingDevice> device;
  krhi::BindingLayoutHandle layout;
  krhi::DescriptorTableHandle bindless;
  std::optional<MeshletScenePass> pass;
  std::optional<DepthPyramid> pyramid;
  std::array<krhi::BufferHandle, DepthPyramid::kMaxMips> hiz_constants;
  krhi::TextureHandle depth;
  MeshletSceneFrame frame;
  krhi::CommandListHandle list;
  std::vector<std::pair<std::string, std::size_t>> marks;
};

// The instance culling of one block: both dispatches over ceil(100 / 64) groups.
std::vector<std::string> InstanceCull(std::uint32_t scene) {
  const std::string push = "push 7 " + std::to_string(scene);
  return {"write static tasks args", "write static tasks in view", "mark instance cull", push, "dispatch 2 1 1", push,
          "dispatch 2 1 1"};
}

// Drawing the instances in view of a block in the path under test.
std::vector<std::string> DrawInView(bool mesh_shaders, std::uint32_t scene) {
  const std::string push = "push 7 " + std::to_string(scene);
  if (mesh_shaders) return {"mark meshlet scene, instances in view (mesh shaders)", push, "mesh indirect 0"};
  return {"write meshlet draw args", "mark meshlet cull, instances in view", push, "dispatch indirect 0",
          "mark meshlet draw (indirect)", push, "draw indirect 0"};
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_P(MeshletScenePassTest, TwoPhaseOcclusionRebuildsThePyramidBetweenThePhases) {
  ResizePyramid(20, 10);  // a 16 x 8 pyramid of 5 mips
  frame.assemblies = true;
  frame.cull_assemblies = [&](krhi::ICommandList&) { marks.push_back({"assemblies", device->Commands(*list).size()}); };
  pass->Record(*list, frame, &*pyramid, Marks());

  std::vector<std::string> hiz{"mark hi-z build"};
  for (int i = 0; i < 5; ++i) hiz.push_back("write hiz pass");
  const char* groups[] = {"dispatch 2 1 1", "dispatch 1 1 1", "dispatch 1 1 1", "dispatch 1 1 1", "dispatch 1 1 1"};
  for (std::uint32_t i = 0; i < 5; ++i) {
    hiz.push_back("push 7 " + std::to_string(100 + i));
    hiz.push_back(groups[i]);
  }
  const std::vector<std::string> assemblies =
      mesh_shaders ? std::vector<std::string>{"mark meshlet scene, assemblies (mesh shaders)", "push 7 24",
                                              "mesh indirect 16"}
                   : std::vector<std::string>{"write meshlet draw args", "mark meshlet cull, assemblies", "push 7 24",
                                              "dispatch indirect 16", "mark meshlet draw (indirect)", "push 7 24",
                                              "draw indirect 0"};
  EXPECT_EQ(Log(), Join({{"write scene stats", "mark assemblies"}, InstanceCull(kEarly), DrawInView(mesh_shaders, kEarly),
                         hiz, InstanceCull(kLate), DrawInView(mesh_shaders, kLate), assemblies}));
  // The pass leaves what the later passes read in the read state.
  for (const krhi::BufferHandle& b :
       {pass->Buffers().scene_stats, pass->Buffers().meshlet_visibility, pass->Buffers().stream_requests})
    EXPECT_EQ(list->GetBufferState(b), ResourceStates::ShaderResource) << b->Desc().debug_name;
  EXPECT_EQ(list->GetBufferState(pass->Buffers().static_tasks_args), ResourceStates::IndirectArgument);
  EXPECT_EQ(list->GetTextureSubresourceState(pyramid->Texture(), 0, 4), ResourceStates::ShaderResource);
}

TEST_P(MeshletScenePassTest, WithoutOcclusionOnePhaseDrawsFromTheSceneBlock) {
  ResizePyramid(20, 10);
  frame.occlusion_culling = false;
  pass->Record(*list, frame, &*pyramid, Marks());
  EXPECT_EQ(Log(), Join({{"write scene stats"}, InstanceCull(kScene), DrawInView(mesh_shaders, kScene)}));
  // Without a pyramid the pass takes the same single phase.
  list->Close();
  list->Open();
  marks.clear();
  frame.occlusion_culling = true;
  pass->Record(*list, frame, nullptr, Marks());
  EXPECT_EQ(Log(), Join({{"write scene stats"}, InstanceCull(kScene), DrawInView(mesh_shaders, kScene)}));
}

TEST_P(MeshletScenePassTest, EmptySceneRecordsNothingButAssembliesStillDraw) {
  frame.task_count = 0;
  pass->Record(*list, frame, nullptr, Marks());
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(device->Commands(*list).size() <= 1u);  // the list's own open

  frame.assemblies = true;
  pass->Record(*list, frame, nullptr, Marks());
  const std::vector<std::string> draws = Only(mesh_shaders ? "mesh" : "dispatch");
  EXPECT_EQ(draws, std::vector<std::string>{mesh_shaders ? "mesh indirect 16" : "dispatch indirect 16"});
  EXPECT_TRUE(Only("mark instance cull").empty());
}

TEST_P(MeshletScenePassTest, AllStaticTasksLaunchOneGroupPer32Tasks) {
  for (const std::uint32_t tasks : {1u, 32u, 33u, 70u}) {
    list->Close();
    list->Open();
    marks.clear();
    pass->DrawMeshletScene(*list, kFrame, kScene, MeshletDrawKind::AllStatic, tasks, frame.target, Marks());
    const std::string groups = std::to_string((tasks + 31) / 32) + " 1 1";
    if (mesh_shaders) {
      EXPECT_EQ(Only("mesh"), std::vector<std::string>{"mesh " + groups}) << tasks;
      EXPECT_EQ(Only("mark"), std::vector<std::string>{"mark meshlet scene (mesh shaders)"});
    } else {
      EXPECT_EQ(Only("dispatch"), std::vector<std::string>{"dispatch " + groups}) << tasks;
      EXPECT_EQ(Only("mark"), (std::vector<std::string>{"mark meshlet cull", "mark meshlet draw (indirect)"}));
    }
  }
  // No static task: nothing for kinds 0 and 1.
  list->Close();
  list->Open();
  marks.clear();
  pass->DrawMeshletScene(*list, kFrame, kScene, MeshletDrawKind::AllStatic, 0, frame.target, Marks());
  pass->DrawMeshletScene(*list, kFrame, kScene, MeshletDrawKind::InView, 0, frame.target, Marks());
  EXPECT_TRUE(Log().empty());
}

TEST_P(MeshletScenePassTest, CullingResetsItsArgumentsBeforeTheDispatches) {
  pass->CullInstances(*list, kFrame, kEarly, 0, Marks());
  // An empty slot range dispatches nothing; the arguments still start from {0, 1, 1, 0}.
  EXPECT_TRUE(Only("dispatch").empty());
  list->Close();
  Execute();
  const std::span<const std::byte> args = device->BufferContents(pass->Buffers().static_tasks_args);
  std::array<std::uint32_t, 4> words{};
  ASSERT_GE(args.size(), sizeof words);
  std::memcpy(words.data(), args.data(), sizeof words);
  EXPECT_EQ(words, (std::array<std::uint32_t, 4>{0, 1, 1, 0}));
  if (!mesh_shaders) {
    list->Open();
    pass->CullAndDrawMeshlets(*list, kFrame, kScene, nullptr, MeshletDrawKind::InView, 5, frame.target, Marks());
    EXPECT_TRUE(Log().empty()) << "no draw pipeline, no work";
    pass->DrawMeshletScene(*list, kFrame, kScene, MeshletDrawKind::InView, 5, frame.target, Marks());
    list->Close();
    Execute();
    const std::span<const std::byte> draw = device->BufferContents(pass->Buffers().draw_args);
    std::memcpy(words.data(), draw.data(), sizeof words);
    // 124 triangles of 3 vertices per surviving task; the cull counts the instances.
    EXPECT_EQ(words, (std::array<std::uint32_t, 4>{372, 0, 0, 0}));
  }
}

TEST_P(MeshletScenePassTest, SwayTableIsClearedAndWritableAroundTheCull) {
  pass->Buffers().sway_table = Buffer("sway table", 4 * 17, false);
  pass->Buffers().sway_cache = Buffer("sway cache", 16 * 64 * 3, false);
  frame.occlusion_culling = false;
  pass->Record(*list, frame, nullptr, Marks());
  EXPECT_EQ(Log().front(), "write scene stats");
  EXPECT_EQ(Log()[1], "clear sway table");
  // Where the table stands at each dispatch or draw.
  std::vector<std::string> table_at_work;
  ResourceStates table = ResourceStates::ShaderResource;
  for (const krhi::Command& c : device->Commands(*list)) {
    if (c.op == krhi::Op::Barrier && c.objects[0].name == "sway table") table = c.after;
    if (c.op == krhi::Op::DispatchMeshIndirect || c.op == krhi::Op::DispatchIndirect || c.op == krhi::Op::DrawIndirect)
      table_at_work.push_back(std::string(krhi::OpName(c.op)) + (table == ResourceStates::UnorderedAccess ? " rw" : " r"));
  }
  if (mesh_shaders) {
    EXPECT_EQ(table_at_work, std::vector<std::string>{"dispatchMeshIndirect rw"});
  } else {
    // The cull enters tasks; the vertex stage only reads them.
    EXPECT_EQ(table_at_work, (std::vector<std::string>{"dispatchIndirect rw", "drawIndirect r"}));
  }
  EXPECT_EQ(list->GetBufferState(pass->Buffers().sway_table), ResourceStates::ShaderResource);
  EXPECT_EQ(list->GetBufferState(pass->Buffers().sway_cache), ResourceStates::ShaderResource);
}

TEST_P(MeshletScenePassTest, ShadowCastersDrawTheInstancesInViewWithTheCasterPipeline) {
  MeshletSceneTarget shadow;
  shadow.width = 4096;
  shadow.height = 4096;
  if (mesh_shaders) {
    krhi::MeshletPipelineDesc desc;
    desc.as = Shader(krhi::ShaderType::Amplification, shaders::scene::meshlet_as());
    desc.ms = Shader(krhi::ShaderType::Mesh, shaders::scene::meshlet_ms());
    desc.ps = Shader(krhi::ShaderType::Pixel, shaders::shadow_caster_mesh_ps());
    desc.layout = layout;
    pass->DrawShadowCasters(*list, 9, 30, 100, device->CreateMeshletPipeline(desc), nullptr, shadow, Marks());
    EXPECT_EQ(Only("mesh"), std::vector<std::string>{"mesh indirect 0"});
  } else {
    krhi::GraphicsPipelineDesc desc;
    desc.vs = Shader(krhi::ShaderType::Vertex, shaders::scene::meshlet_vs());
    desc.ps = Shader(krhi::ShaderType::Pixel, shaders::shadow_caster_ps());
    desc.layout = layout;
    pass->DrawShadowCasters(*list, 9, 30, 100, nullptr, device->CreateGraphicsPipeline(desc), shadow, Marks());
    EXPECT_EQ(Only("d"), (std::vector<std::string>{"dispatch 2 1 1", "dispatch 2 1 1", "dispatch indirect 0",
                                                   "draw indirect 0"}));
  }
  // Every step pushes the level's own frame constants and scene block.
  for (const std::string& push : Only("push")) EXPECT_EQ(push, "push 9 30");
  EXPECT_EQ(list->GetBufferState(pass->Buffers().stream_requests), ResourceStates::ShaderResource);
}

INSTANTIATE_TEST_SUITE_P(Paths, MeshletScenePassTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MeshShaders" : "VertexPath";
                         });

// ---- the depth pyramid alone ----

class DepthPyramidTest : public MeshletScenePassTest {};

TEST_P(DepthPyramidTest, SizesMipsAndOneDispatchPerMip) {
  struct Case {
    std::uint32_t width, height, pyramid_width, pyramid_height, mips;
  };
  for (const Case c : {Case{1920, 1080, 1024, 1024, 11}, Case{2560, 1440, 2048, 1024, 12}, Case{1, 1, 1, 1, 1}}) {
    const krhi::TextureDesc desc = DepthPyramid::TextureFor(c.width, c.height);
    EXPECT_EQ(desc.width, c.pyramid_width);
    EXPECT_EQ(desc.height, c.pyramid_height);
    EXPECT_EQ(desc.mip_levels, c.mips);
    EXPECT_EQ(desc.format, krhi::Format::R32_FLOAT);
    EXPECT_EQ(desc.debug_name, "hiz");
    EXPECT_TRUE(desc.is_uav);

    list->Close();
    list->Open();
    ResizePyramid(c.width, c.height);
    pyramid->Record(*list, bindless, kFrame);
    std::vector<std::string> expected;
    for (std::uint32_t i = 0; i < c.mips; ++i) {
      const std::uint32_t w = std::max(c.pyramid_width >> i, 1u);
      const std::uint32_t h = std::max(c.pyramid_height >> i, 1u);
      expected.push_back("dispatch " + std::to_string((w + 7) / 8) + " " + std::to_string((h + 7) / 8) + " 1");
    }
    EXPECT_EQ(Only("dispatch"), expected) << c.width << " x " << c.height;
    EXPECT_EQ(Only("write").size(), c.mips);
  }
  EXPECT_EQ(DepthPyramid::TextureFor(131072, 4).mip_levels, 16u);
}

TEST_P(DepthPyramidTest, RecordsWrittenOnceAfterAResizeChainTheMips) {
  ResizePyramid(1920, 1080);
  pyramid->Record(*list, bindless, kFrame);
  list->Close();
  Execute();
  const auto record = [&](std::uint32_t i) {
    shader::HizReduce r{};
    std::memcpy(&r, device->BufferContents(hiz_constants[i]).data(), sizeof r);
    return r;
  };
  // Mip 0 reduces the depth target itself into the 1024 x 1024 top.
  const shader::HizReduce first = record(0);
  EXPECT_EQ(first.src_index, 50u);
  EXPECT_EQ(first.dst_index, 80u);
  EXPECT_EQ(first.src_width, 1920u);
  EXPECT_EQ(first.src_height, 1080u);
  EXPECT_EQ(first.dst_width, 1024u);
  EXPECT_EQ(first.dst_height, 1024u);
  // Each later mip reads the one before.
  const shader::HizReduce last = record(10);
  EXPECT_EQ(last.src_index, 60u + 9);
  EXPECT_EQ(last.dst_index, 80u + 10);
  EXPECT_EQ(last.src_width, 2u);
  EXPECT_EQ(last.dst_width, 1u);
  EXPECT_EQ(last.dst_height, 1u);
  // The next frame writes no record; each mip is written with its own pass constants.
  list->Open();
  pyramid->Record(*list, bindless, kFrame);
  EXPECT_TRUE(Only("write").empty());
  const std::vector<std::string> pushes = Only("push");
  ASSERT_EQ(pushes.size(), 11u);
  EXPECT_EQ(pushes.front(), "push 7 100");
  EXPECT_EQ(pushes.back(), "push 7 110");
  // The depth target is read while reducing and drawn into again afterwards.
  EXPECT_EQ(list->GetTextureSubresourceState(depth, 0, 0), ResourceStates::DepthWrite);
}

TEST_P(DepthPyramidTest, WithoutAPipelineNothingIsRecorded) {
  DepthPyramid none(nullptr, {}, {});
  DepthPyramid::Slots slots;
  none.Resize(depth, device->CreateTexture(DepthPyramid::TextureFor(20, 10)), slots);
  EXPECT_FALSE(none.Ready());
  none.Record(*list, bindless, kFrame);
  EXPECT_TRUE(Log().empty());
}

INSTANTIATE_TEST_SUITE_P(Pyramid, DepthPyramidTest, ::testing::Values(true));

}  // namespace
}  // namespace kemlin::render
