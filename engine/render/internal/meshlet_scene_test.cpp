#include "engine/render/internal/meshlet_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/api/frame_inputs.h"
#include "engine/render/api/scene_records.h"
#include "engine/render/api/shadow_views.h"
#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/graph/api/shader_registry.h"
#include "engine/render/internal/meshlet_scene_recorders.h"
#include "engine/render/internal/scene_census.h"
#include "engine/render/internal/scene_tiles.h"
#include "engine/render/internal/testdata/shader_list.h"
#include "engine/render/shaders/shader_list.h"
#include "engine/render/tests/test_core.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

// The scene shaders' names with stand-in code, so the pipelines behind them are made; the
// recording device does not look inside shaders. The core list registers itself (its
// accessor keeps it linked).
const bool kSceneShadersRegistered = [] {
  if (shaders::assembly_cull().spirv.empty()) return false;
  const auto code = scan_testdata::empty_cs().spirv;
  for (const char* name : {"meshlet_as", "meshlet_ms", "meshlet_ps", "meshlet_cull", "meshlet_vs",
                           "meshlet_ps_vertex", "meshlet_instances", "meshlet_instances_list", "meshlet_resolve"}) {
    static std::vector<std::string> names;
    names.push_back(std::string(kSceneShaderPackage) + name);
    RegisterShader(code, names.back());
  }
  return true;
}();

// The device paths: mesh shaders, ray tracing.
struct Path {
  bool mesh_shaders = false;
  bool ray_tracing = false;
};

// Capacities small enough for the recording device, which keeps every buffer's bytes.
Settings SmallSettings() {
  Settings s;
  s.meshlet_capacity = 16;
  s.vertex_capacity = 256;
  s.instance_capacity = 8;
  s.extra_instance_capacity = 8;
  s.static_task_capacity = 32;
  s.dynamic_task_capacity = 16;
  s.max_assemblies = 2;
  s.max_assembly_parts = 8;
  s.max_assembly_instances = 4;
  s.sway_capacity = 4;
  s.descriptor_capacity = 1024;
  return s;
}

struct SceneFixture {
  explicit SceneFixture(Settings settings = SmallSettings(), Path path = {}) {
    EXPECT_TRUE(kSceneShadersRegistered);
    test::TestGpuContextDesc desc;
    desc.mesh_shaders = path.mesh_shaders;
    desc.ray_tracing = path.ray_tracing;
    desc.device.features[static_cast<std::size_t>(krhi::Feature::RayTracingAccelStruct)] = path.ray_tracing;
    desc.device.features[static_cast<std::size_t>(krhi::Feature::MeshShaders)] = path.mesh_shaders;
    settings.mesh_shaders = true;
    settings.ray_tracing = true;
    testing::internal::CaptureStderr();
    booted = test::BootTestCore(settings, desc);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(booted.core) << booted.error;
    scene = std::make_unique<MeshletScene>(*booted.core);
  }

  RendererCore& Core() { return *booted.core; }
  GpuResources& Resources() { return booted.core->Resources(); }
  krhi::RecordingDevice& Device() { return booted.context->Recording(); }

  // The named buffer's description, null when no live buffer has the name.
  const krhi::BufferDesc* Find(std::string_view name) {
    for (std::uint32_t handle : AllHandles()) {
      krhi::BufferHandle buffer = Resources().Buffer(handle);
      if (buffer && buffer->Desc().debug_name == name) {
        found_ = buffer->Desc();
        return &found_;
      }
    }
    return nullptr;
  }
  std::vector<std::uint32_t> AllHandles() const {
    const SceneBufferHandles& b = scene->Buffers();
    return {b.meshlets,          b.lods,
            b.vertex_indices,    b.triangles,
            b.vertices,          b.instances,
            b.attributes,        b.meshlet_materials,
            b.instance_materials, b.instance_fades,
            b.tasks,             b.scene,
            b.scene_resolve,     b.scene_early,
            b.scene_late,        b.material_classify,
            b.material_rate,     b.instance_cull,
            b.static_tasks,      b.instance_visibility,
            b.instances_listed,  b.instance_group_tasks,
            b.static_args,       b.meshlet_visibility,
            b.stats,             b.draw_args,
            b.draw_tasks,        b.assemblies,
            b.assembly_parts,    b.assembly_instances,
            b.assembly_visible,  b.assembly_args,
            b.assembly_counters, b.assembly_expansion,
            b.scene_assemblies,  b.scene_assemblies_late,
            b.rt_instances};
  }

  template <class T>
  T Read(std::uint32_t buffer) {
    Resources().WaitGpuIdle(false);
    T out{};
    const auto bytes = Device().BufferContents(Resources().Buffer(buffer));
    EXPECT_GE(bytes.size(), sizeof(T));
    if (bytes.size() >= sizeof(T)) std::memcpy(&out, bytes.data(), sizeof(T));
    return out;
  }
  // A frame's start as the renderer runs it (outside a frame the uploads go to the
  // immediate list), then everything submitted.
  void Begin() {
    scene->BeginFrame(*Resources().ImmediateList());
    Resources().WaitGpuIdle(false);
  }
  // How many writes into the named buffer the device has executed so far.
  std::size_t Writes(std::string_view name) {
    const std::string text = Device().ExecutedText();
    const std::string needle = "'" + std::string(name) + "' ";
    std::size_t count = 0;
    for (std::size_t at = text.find("writeBuffer "); at != std::string::npos; at = text.find("writeBuffer ", at + 1)) {
      const std::size_t end = text.find('\n', at);
      if (text.substr(at, end - at).find(needle) != std::string::npos) ++count;
    }
    return count;
  }

  test::TestCore booted;
  std::unique_ptr<MeshletScene> scene;
  krhi::BufferDesc found_;
};

class MeshletScenePaths : public testing::TestWithParam<Path> {};

TEST_P(MeshletScenePaths, MakesTheBuffersOfItsPathWithTheirSizesAndFlags) {
  const Path path = GetParam();
  SceneFixture f(SmallSettings(), path);
  struct Expect {
    const char* name;
    std::uint64_t bytes;
    bool writable;
  };
  // instances: 8 + 8; tasks: 32 + 16.
  for (const Expect e : {Expect{"meshlets", 16 * 48, true}, Expect{"meshlet lods", 16 * 48, true},
                         Expect{"meshlet vertex indices", 16 * 64 * 4, false},
                         Expect{"meshlet triangles", 16 * 124 * 4, false}, Expect{"mesh vertices", 256 * 16, true},
                         Expect{"instances", 16 * 48, true}, Expect{"mesh vertex attributes", 256 * 8, false},
                         Expect{"meshlet materials", 16 * 4, false}, Expect{"instance materials", 16 * 4, true},
                         Expect{"instance fades", 8 * 16, false}, Expect{"meshlet tasks", 48 * 8, true},
                         Expect{"scene", 512, false}, Expect{"scene resolve", 512, false},
                         Expect{"scene early", 512, false}, Expect{"scene late", 512, false},
                         Expect{"material classify", 256, false}, Expect{"material rate", 256, false},
                         Expect{"static tasks in view", 33 * 4, true}, Expect{"meshlet visibility", 32 * 4, true},
                         Expect{"scene stats", 16, true}, Expect{"assemblies", 2 * 48, false},
                         Expect{"assembly parts", 8 * 64, false}, Expect{"assembly instances", 4 * 64, false},
                         Expect{"assembly visible", 4 * 4, true}, Expect{"assembly args", 32, true},
                         Expect{"assembly counters", 32, true}, Expect{"assembly expansion", 256, false},
                         Expect{"scene assemblies", 512, false}, Expect{"scene assemblies late", 512, false}}) {
    const krhi::BufferDesc* d = f.Find(e.name);
    ASSERT_NE(d, nullptr) << e.name;
    EXPECT_EQ(d->byte_size, e.bytes) << e.name;
    EXPECT_EQ(d->can_have_uavs, e.writable) << e.name;
  }
  EXPECT_TRUE(f.Find("assembly args")->is_draw_indirect_args);
  EXPECT_TRUE(f.Find("scene")->is_constant_buffer);
  EXPECT_EQ(f.Find("mesh vertices")->is_accel_struct_build_input, path.ray_tracing);

  // The vertex path's raw buffers, and which meshlet pipelines exist.
  const ScenePipelineIds& p = f.scene->Pipelines();
  EXPECT_EQ(f.scene->MeshShaders(), path.mesh_shaders);
  if (path.mesh_shaders) {
    EXPECT_EQ(f.Find("meshlet draw args"), nullptr);
    EXPECT_EQ(f.Find("meshlet draw tasks"), nullptr);
    EXPECT_NE(p.meshlet, 0u);
    EXPECT_EQ(p.meshlet_cull, 0u);
    EXPECT_EQ(p.meshlet_draw, 0u);
  } else {
    const krhi::BufferDesc* args = f.Find("meshlet draw args");
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->byte_size, 16u);
    EXPECT_TRUE(args->can_have_raw_views && args->can_have_uavs && args->is_draw_indirect_args);
    EXPECT_EQ(args->struct_stride, 0u);
    EXPECT_FALSE(args->is_constant_buffer);
    const krhi::BufferDesc* tasks = f.Find("meshlet draw tasks");
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(tasks->byte_size, 32u * 4);  // the larger of 32 static and 16 dynamic tasks
    EXPECT_EQ(p.meshlet, 0u);
    EXPECT_NE(p.meshlet_cull, 0u);
    EXPECT_NE(p.meshlet_draw, 0u);
  }
  // The core and resolve pipelines exist exactly when their shaders are registered.
  const std::pair<std::uint32_t, std::string> named[] = {
      {p.meshlet_resolve, "engine/render/shaders/scene:meshlet_resolve"},
      {p.meshlet_resolve_guides, "engine/render/shaders/scene:meshlet_resolve_guides"},
      {p.material_count, "engine/render/shaders:material_count"},
      {p.material_rate, "engine/render/shaders:material_rate"},
      {p.assembly_cull, "engine/render/shaders:assembly_cull"},
      {p.assembly_finalize, "engine/render/shaders:assembly_finalize"}};
  for (const auto& [id, name] : named) EXPECT_EQ(id != 0, !FindShader(name).spirv.empty()) << name;

  // Ray tracing: the instance records and what the ray-tracing record names.
  const RayTracingInfoRecord info = f.scene->RayTracingInfo();
  if (path.ray_tracing) {
    const krhi::BufferDesc* rt = f.Find("rt instances");
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->byte_size, (8u + 8u) * 48u);
    EXPECT_EQ(info.instances_enabled, 1u);
    EXPECT_EQ(info.instances_read_index, f.Resources().BufferReadIndex(f.scene->Buffers().rt_instances));
    EXPECT_NE(info.instances_read_index, 0u);
  } else {
    EXPECT_EQ(f.Find("rt instances"), nullptr);
    EXPECT_EQ(info.instances_enabled, 0u);
    EXPECT_EQ(info.instances_read_index, 0u);
  }
  EXPECT_EQ(f.Device().ErrorCount(), 0u);
}

TEST_P(MeshletScenePaths, DeclaresTheScenePassesAndHandsTheirRecordingToTheRecorders) {
  const Path path = GetParam();
  SceneFixture f(SmallSettings(), path);
  kecs::world world;
  graph::RegisterComponents(world);
  std::vector<std::string> recorded;
  ScenePassRecorders recorders;
  recorders.meshlet_scene = [&](MeshletScene& s, const graph::PassContext&) {
    EXPECT_EQ(&s, f.scene.get());
    recorded.push_back("scene");
  };
  recorders.material_resolve = [&](MeshletScene&, const graph::PassContext&) { recorded.push_back("resolve"); };
  recorders.shadow_casters = [&](MeshletScene&, const graph::PassContext&) { recorded.push_back("shadows"); };
  recorders.local_shadow_casters = [&](MeshletScene&, const graph::PassContext&) { recorded.push_back("local"); };
  f.scene->SetPassRecorders(recorders);
  f.scene->RegisterScenePass(world);
  f.scene->RegisterLightingPasses(world);
  f.scene->CreateSceneTlasPass(world);

  struct Access {
    std::string name;
    std::uint32_t state;
    std::uint8_t optional;
    bool operator==(const Access&) const = default;
  };
  auto list = [](std::uint32_t id) {
    std::vector<Access> out;
    for (const graph::ResourceAccess& a : graph::ResourceLists::Entries(id))
      out.push_back({std::string(a.name), a.state, a.optional});
    return out;
  };
  struct PassExpect {
    const char* name;
    std::int16_t order;
    std::vector<Access> reads;
    std::vector<Access> writes;
    const char* recorder;
  };
  const std::vector<PassExpect> passes{
      {"MeshletScene", 20,
       {{"SceneVertices", 0x60, 0}, {"SceneMeshlets", 0x60, 0}, {"SceneLods", 0x60, 0}},
       {{"SceneDepth", 0, 0}, {"Visibility", 0, 0}, {"HZB", 0x80, 1}},
       "scene"},
      {"MaterialResolve", 110,
       {{"Visibility", 0x60, 0},
        {"SceneVertices", 0x60, 0},
        {"SceneMeshlets", 0x60, 0},
        {"SkyLighting", 0x60, 0},
        {"AmbientOcclusion", 0x60, 1},
        {"ContactShadows", 0x60, 1},
        {"IndirectDiffuse", 0x60, 1},
        {"Reflections", 0x60, 1}},
       {{"HDR", 0x80, 0},
        {"SubsurfaceDiffuse", 0x80, 1},
        {"SubsurfaceParams", 0x80, 1},
        {"RayGuideDiffuseAlbedo", 0x80, 1},
        {"RayGuideSpecularAlbedo", 0x80, 1},
        {"RayGuideNormalRoughness", 0x80, 1},
        {"RayIndirectDiffuse", 0x80, 1},
        {"SurfaceMotion", 0x80, 1},
        {"ReactiveMask", 0x80, 1}},
       "resolve"},
      {"ShadowCasters", 98,
       {{"ShadowConstants", 0x2, 0},
        {"ShadowPageTable", 0x60, 0},
        {"SceneVertices", 0x60, 0},
        {"SceneMeshlets", 0x60, 0},
        {"SceneLods", 0x60, 0},
        {"SurfaceLook", 0x2, 1}},
       {{"ShadowAtlas", 0x80, 0}},
       "shadows"},
      {"LocalShadowCasters", 98,
       {{"SceneVertices", 0x60, 1}, {"SceneMeshlets", 0x60, 1}, {"SceneLods", 0x60, 1}, {"SurfaceLook", 0x2, 1}},
       {{"LocalShadowAtlas", 0x80, 0}},
       "local"}};
  for (const PassExpect& e : passes) {
    const kecs::entity pass = world.lookup(e.name);
    ASSERT_TRUE(pass.is_valid()) << e.name;
    ASSERT_NE(pass.get<graph::RenderPass>(), nullptr);
    EXPECT_EQ(pass.get<graph::RenderPass>()->stage, 1);
    EXPECT_EQ(pass.get<graph::RenderPass>()->order, e.order) << e.name;
    EXPECT_EQ(list(pass.get<graph::Reads>()->list), e.reads) << e.name;
    EXPECT_EQ(list(pass.get<graph::Writes>()->list), e.writes) << e.name;
    EXPECT_EQ(pass.has<graph::ParallelRecord>(), std::string(e.name) == "MeshletScene") << e.name;
    const graph::PassCallback* callback = graph::GetPassCallback(pass.get<graph::PassExecute>()->handle);
    ASSERT_NE(callback, nullptr);
    recorded.clear();
    (*callback)(graph::PassContext{});
    EXPECT_EQ(recorded, std::vector<std::string>{e.recorder}) << e.name;
  }

  // The TLAS pass exists only with ray tracing; with no traced instance yet it builds nothing.
  const kecs::entity tlas = world.lookup("SceneTlas");
  EXPECT_EQ(tlas.is_valid(), path.ray_tracing);
  if (path.ray_tracing) {
    EXPECT_EQ(tlas.get<graph::RenderPass>()->order, 90);
    EXPECT_TRUE(tlas.has<graph::SideEffect>());
    krhi::ICommandList* list = f.Resources().ImmediateList();
    const std::size_t before = f.Device().Commands(*list).size();
    (*graph::GetPassCallback(tlas.get<graph::PassExecute>()->handle))(graph::PassContext{list, nullptr});
    EXPECT_EQ(f.Device().Commands(*list).size(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MeshletScenePaths,
                         testing::Values(Path{false, false}, Path{true, false}, Path{false, true}, Path{true, true}),
                         [](const testing::TestParamInfo<Path>& info) {
                           return std::string(info.param.mesh_shaders ? "MeshShaders" : "VertexPath") +
                                  (info.param.ray_tracing ? "RayTracing" : "NoRayTracing");
                         });

TEST(MeshletScene, TaskCapacitiesDecideWritableInstancesAndAssemblies) {
  struct Case {
    std::uint32_t static_tasks;
    std::uint32_t extra_instances;
    std::uint32_t dynamic_expected;
    bool writable;
    bool assemblies;
  };
  for (const Case c : {Case{1048576, 8, 524288, true, true}, Case{4000000, 8, 194303, true, true},
                       Case{4194303, 8, 0, false, false}, Case{32, 0, 524288, false, false}}) {
    Settings s = SmallSettings();
    s.static_task_capacity = c.static_tasks;
    s.dynamic_task_capacity = 524288;
    s.extra_instance_capacity = c.extra_instances;
    SceneFixture f(s);
    const std::string label = std::to_string(c.static_tasks) + "/" + std::to_string(c.extra_instances);
    EXPECT_EQ(f.scene->Layout().dynamic_tasks, c.dynamic_expected) << label;
    EXPECT_EQ(f.Core().SettingsCopy().dynamic_task_capacity, c.dynamic_expected) << label;
    for (const char* name : {"instances", "instance materials", "meshlet tasks"}) {
      ASSERT_NE(f.Find(name), nullptr) << name;
      EXPECT_EQ(f.Find(name)->can_have_uavs, c.writable) << label << " " << name;
    }
    EXPECT_EQ(f.Find("meshlet tasks")->byte_size, std::uint64_t{c.static_tasks + c.dynamic_expected} * 8) << label;
    for (const char* name : {"assemblies", "assembly parts", "assembly instances", "assembly visible",
                             "assembly args", "assembly counters", "assembly expansion", "scene assemblies",
                             "scene assemblies late"}) {
      EXPECT_EQ(f.Find(name) != nullptr, c.assemblies) << label << " " << name;
    }
    EXPECT_EQ(f.scene->HasAssemblies(), c.assemblies);
    // Without assemblies a new one is refused and nothing is written.
    if (!c.assemblies) {
      EXPECT_EQ(f.scene->CreateAssembly(AssemblyDesc{}), 0u);
    }
  }
}

TEST(MeshletScene, ZeroCapacitiesStillMakeOneElement) {
  Settings s = SmallSettings();
  s.meshlet_capacity = 0;
  s.instance_capacity = 0;
  SceneFixture f(s);
  EXPECT_EQ(f.Find("meshlets")->byte_size, 48u);
  EXPECT_EQ(f.Find("meshlet triangles")->byte_size, 4u);
  EXPECT_EQ(f.Find("instance fades")->byte_size, 16u);
  EXPECT_EQ(f.Find("instance cull")->byte_size, 32u);
  EXPECT_EQ(f.Find("instance group tasks")->byte_size, 4u);
  // Nothing fits: the upload is refused with its message.
  std::vector<Meshlet> meshlets(1);
  std::vector<MeshVertex> vertices(3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.scene->UploadMesh({meshlets, {}, {}, vertices, {}, {}, {}}), MeshRange{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "render: meshlet scene capacity exceeded\n");
}

TEST(MeshletScene, ConstantBlocksStartZeroOrBlank) {
  SceneFixture f;
  const auto expansion = f.Read<blocks::AssemblyConstants>(f.scene->Buffers().assembly_expansion);
  EXPECT_EQ(expansion.lod_error_pixels, 1.0f);
  EXPECT_EQ(expansion.part_pixels, 0.0f);
  EXPECT_EQ(expansion.instance_count, 0u);
  // The scene blocks start zero until the first frame writes them.
  const auto scene = f.Read<blocks::Scene>(f.scene->Buffers().scene);
  EXPECT_EQ(scene.lod_error_pixels, 0.0f);
  EXPECT_EQ(scene.meshlets.x, 0u);
  // The occlusion copies start blank.
  const auto late = f.Read<blocks::Scene>(f.scene->Buffers().scene_late);
  EXPECT_EQ(late.lod_error_pixels, 1.0f);
  EXPECT_EQ(late.virtual_textures.tile_shift, 3u);
  EXPECT_EQ(late.meshlets.x, 0u);
}

TEST_P(MeshletScenePaths, WritesTheSceneConstantsFromItsBuffersAndSettings) {
  SceneFixture f(SmallSettings(), GetParam());
  f.Begin();
  const SceneBufferHandles& h = f.scene->Buffers();
  GpuResources& r = f.Resources();
  const auto s = f.Read<blocks::Scene>(h.scene);
  EXPECT_EQ(s.meshlets, (blocks::uvec2{r.BufferReadIndex(h.meshlets), 0}));
  EXPECT_NE(s.meshlets.x, 0u);
  EXPECT_EQ(s.vertex_indices.x, r.BufferReadIndex(h.vertex_indices));
  EXPECT_EQ(s.triangles.x, r.BufferReadIndex(h.triangles));
  EXPECT_EQ(s.vertices.x, r.BufferReadIndex(h.vertices));
  EXPECT_EQ(s.instances.x, r.BufferReadIndex(h.instances));
  EXPECT_EQ(s.tasks.x, r.BufferReadIndex(h.tasks));
  EXPECT_EQ(s.lods.x, r.BufferReadIndex(h.lods));
  EXPECT_EQ(s.attributes.x, r.BufferReadIndex(h.attributes));
  EXPECT_EQ(s.meshlet_materials.x, r.BufferReadIndex(h.meshlet_materials));
  EXPECT_EQ(s.instance_materials.x, r.BufferReadIndex(h.instance_materials));
  EXPECT_EQ(s.instance_fades.x, r.BufferReadIndex(h.instance_fades));
  EXPECT_EQ(s.visibility.x, r.BufferWriteIndex(h.meshlet_visibility));
  EXPECT_EQ(s.stats.x, r.BufferWriteIndex(h.stats));
  EXPECT_EQ(s.assembly_counters.x, r.BufferWriteIndex(h.assembly_counters));
  EXPECT_NE(s.assembly_counters.x, 0u);
  if (GetParam().mesh_shaders) {
    EXPECT_EQ(s.draw_args.x, 0u);
    EXPECT_EQ(s.draw_tasks.x, 0u);
  } else {
    EXPECT_EQ(s.draw_args.x, r.BufferWriteIndex(h.draw_args));
    EXPECT_NE(s.draw_tasks_rw.x, 0u);
    EXPECT_EQ(s.draw_tasks.x, r.BufferReadIndex(h.draw_tasks));
    EXPECT_NE(s.draw_tasks.x, s.draw_tasks_rw.x);
  }
  EXPECT_EQ(s.vis_buffer.x, r.Heap().Index(f.Core().Targets().visibility_read));
  EXPECT_EQ(s.hdr_out.x, r.Heap().Index(f.Core().Targets().color_write));
  EXPECT_NE(s.vis_buffer.x, 0u);
  EXPECT_EQ(s.lod_error_pixels, 1.0f);
  EXPECT_EQ(s.virtual_textures.tile_shift, 3u);
  EXPECT_EQ(s.dynamic_task_base, 32u);
  EXPECT_EQ(s.dynamic_task_capacity, 16u);
  EXPECT_EQ(s.fade_instances, 8u);
  EXPECT_EQ(s.task_count, 0u);
  EXPECT_EQ(s.stream_requests.x, 0u);
  EXPECT_EQ(s.sway_table.x, 0u);  // no sway published
  // The culling members.
  EXPECT_EQ(s.instance_cull.x, r.BufferReadIndex(h.instance_cull));
  EXPECT_EQ(s.static_tasks.x, r.BufferReadIndex(h.static_tasks));
  EXPECT_EQ(s.static_tasks_rw.x, r.BufferWriteIndex(h.static_tasks));
  EXPECT_EQ(s.static_args.x, r.BufferWriteIndex(h.static_args));
  EXPECT_EQ(s.instance_visibility.x, r.BufferWriteIndex(h.instance_visibility));
  EXPECT_EQ(s.instance_listed.x, r.BufferWriteIndex(h.instances_listed));
  EXPECT_EQ(s.instance_group_tasks.x, r.BufferWriteIndex(h.instance_group_tasks));
  EXPECT_EQ(s.static_culled, 1u);
  EXPECT_EQ(s.dynamic, 0u);

  // The copies differ in phase only; the assembly copies also draw the dynamic tasks.
  struct Copy {
    std::uint32_t buffer;
    std::uint32_t phase;
    std::uint32_t dynamic;
    std::uint32_t static_culled;
  };
  for (const Copy c : {Copy{h.scene, 0, 0, 1}, Copy{h.scene_early, 1, 0, 1}, Copy{h.scene_late, 2, 0, 1},
                       Copy{h.scene_assemblies, 0, 1, 0}, Copy{h.scene_assemblies_late, 2, 1, 0}}) {
    blocks::Scene copy = f.Read<blocks::Scene>(c.buffer);
    EXPECT_EQ(copy.phase, c.phase);
    EXPECT_EQ(copy.dynamic, c.dynamic);
    EXPECT_EQ(copy.static_culled, c.static_culled);
    copy.phase = s.phase;
    copy.dynamic = s.dynamic;
    copy.static_culled = s.static_culled;
    EXPECT_EQ(std::memcmp(&copy, &s, sizeof s), 0) << c.buffer;
  }
  // The block the recorders copy is the one uploaded, without the culling members.
  EXPECT_EQ(f.scene->SceneBlock().meshlets, s.meshlets);
  EXPECT_EQ(f.scene->SceneBlock().instance_cull.x, 0u);
}

TEST(MeshletScene, SlotsChangeTheConstantsAndOnlyChangesUploadThem) {
  SceneFixture f;
  f.Begin();
  const std::uint32_t scene = f.scene->Buffers().scene;
  const std::size_t first = f.Writes("scene late");
  ASSERT_GE(first, 1u);
  // Nothing changed: no upload.
  f.Begin();
  EXPECT_EQ(f.Writes("scene late"), first);

  // Materials: only the low word counts.
  f.scene->SetMaterials(0x0000000100000005ull);
  f.Begin();
  EXPECT_EQ(f.Writes("scene late"), first + 1);
  EXPECT_EQ(f.Read<blocks::Scene>(scene).materials, (blocks::uvec2{5, 1}));
  f.scene->SetMaterials(0x0000000900000005ull);
  f.Begin();
  EXPECT_EQ(f.Writes("scene late"), first + 1);
  EXPECT_EQ(f.Read<blocks::Scene>(scene).materials, (blocks::uvec2{5, 1}));

  f.scene->SetMaterialShading(7);
  f.scene->SetMaterialShading(7);
  f.Begin();
  EXPECT_EQ(f.Writes("scene late"), first + 2);
  EXPECT_EQ(f.Read<blocks::Scene>(scene).material_shading, 7u);
  f.scene->SetMaterialShading(7);
  f.Begin();
  EXPECT_EQ(f.Writes("scene late"), first + 2);

  // The level-of-detail pixels come through the settings.
  f.Core().SettingsCopy().lod_error_pixels = 2.5f;
  f.scene->SettingsChanged();
  f.Begin();
  EXPECT_EQ(f.Read<blocks::Scene>(scene).lod_error_pixels, 2.5f);
  const std::size_t after_lod = f.Writes("scene late");
  f.scene->SettingsChanged();
  f.Begin();
  EXPECT_EQ(f.Writes("scene late"), after_lod);

  // Stream requests: 16 + 4 x 64 + 8 x 64 = 784 bytes fit 1024; 8 x 100 more do not.
  GpuResources& r = f.Resources();
  const std::uint32_t requests = r.CreateWritableBuffer(256, 4, "requests");
  struct Case {
    std::uint32_t buffer, pages, maximum;
    bool accepted;
  };
  for (const Case c : {Case{requests, 64, 64, true}, Case{requests, 64, 100, false}, Case{requests, 64, 64, true},
                       Case{requests, 0, 64, false}, Case{f.scene->Buffers().stats, 1, 0, false}}) {
    f.scene->SetStreamRequests(c.buffer, c.pages, c.maximum);
    f.Begin();
    const auto s = f.Read<blocks::Scene>(scene);
    EXPECT_EQ(s.stream_requests.x, c.accepted ? r.BufferWriteIndex(requests) : 0u) << c.pages << " " << c.maximum;
    EXPECT_EQ(s.stream_pages, c.accepted ? c.pages : 0u);
    EXPECT_EQ(s.stream_max_requests, c.accepted ? c.maximum : 0u);
  }
  EXPECT_NE(r.BufferWriteIndex(requests), 0u);
}

// Two meshlets of one triangle each over four vertices.
struct TwoMeshlets {
  std::vector<Meshlet> meshlets = std::vector<Meshlet>(2);
  std::vector<std::uint32_t> indices{0, 1, 2, 1, 2, 3};
  std::vector<std::uint32_t> triangles{0x00020100u, 0x00020100u};
  std::vector<MeshVertex> vertices = std::vector<MeshVertex>(4);
  TwoMeshlets() {
    for (std::uint32_t i = 0; i < 2; ++i) {
      blocks::Meshlet m{};
      m.center = blocks::vec3{float(i), 0.0f, 0.0f};
      m.radius = 1.0f;
      m.vertex_offset = 3 * i;
      m.triangle_offset = i;
      m.vertex_count = 3;
      m.triangle_count = 1;
      meshlets[i] = std::bit_cast<Meshlet>(m);
    }
  }
  MeshData Data() const { return {meshlets, indices, triangles, vertices, {}, {}, {}}; }
};

TEST(MeshletScene, MeshesInstancesAndAssembliesGoThroughTheTables) {
  SceneFixture f;
  const TwoMeshlets mesh;
  // Refusals take nothing.
  const std::vector<MeshletLod> one_lod(1);
  MeshData bad = mesh.Data();
  bad.lods = one_lod;
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.scene->UploadMesh(bad), MeshRange{});
  EXPECT_EQ(f.scene->UploadMesh(MeshData{}), MeshRange{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "render: MeshData::lods must have one entry per meshlet\n");
  EXPECT_EQ(f.scene->GeometryOccupancy()[0].used, 0u);

  const MeshRange range = f.scene->UploadMesh(mesh.Data());
  ASSERT_EQ(range.meshlet_count, 2u);
  const GeometryOccupancyRecord occupancy = f.scene->GeometryOccupancy();
  EXPECT_EQ(occupancy[0].used, 2u);
  EXPECT_EQ(occupancy[0].capacity, 16u);
  EXPECT_EQ(occupancy[1].used, 4u);
  EXPECT_EQ(occupancy[2].used, 2u);
  EXPECT_EQ(occupancy[3].used, 6u);

  // An instance raises the task count and the slots in use in the next block.
  f.Begin();
  const std::size_t writes = f.Writes("scene");
  InstanceDesc desc;
  const std::uint32_t instance = f.scene->AddInstance(range, desc);
  ASSERT_NE(instance, 0u);
  f.Begin();
  EXPECT_GT(f.Writes("scene"), writes);
  auto s = f.Read<blocks::Scene>(f.scene->Buffers().scene);
  EXPECT_EQ(s.task_count, 2u);
  EXPECT_EQ(s.instance_slots, 1u);
  f.scene->RemoveInstance(instance);
  f.Begin();
  s = f.Read<blocks::Scene>(f.scene->Buffers().scene);
  EXPECT_EQ(s.task_count, 0u);

  // Assemblies: two fit; the third is refused with its message; a freed slot comes back
  // with the next generation and the old handle goes stale.
  AssemblyDesc proxy;
  proxy.proxy_first_meshlet = range.first_meshlet;
  proxy.proxy_meshlet_count = range.meshlet_count;
  const std::uint32_t a = f.scene->CreateAssembly(proxy);
  const std::uint32_t b = f.scene->CreateAssembly(proxy);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.scene->CreateAssembly(proxy), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "render: max_assemblies reached\n");
  AssemblyTransform t;
  t.material_base = 3;
  const std::uint32_t placed = f.scene->AddAssemblyInstance(a, t);
  ASSERT_NE(placed, 0u);
  f.scene->DestroyAssembly(a);
  const std::uint32_t again = f.scene->CreateAssembly(proxy);
  EXPECT_EQ(again, (1u << 20) | 1u);
  EXPECT_EQ(f.scene->AddAssemblyInstance(a, t), 0u);  // stale
  t.position[0] = 5.0;
  f.scene->MoveAssemblyInstance(placed, t);  // stale: ignored
  f.scene->RemoveAssemblyInstance(placed);
  const auto records = f.Read<blocks::AssemblyInstanceGpu>(f.scene->Buffers().assembly_instances);
  EXPECT_EQ(records.assembly, 0xFFFFFFFFu);
  EXPECT_EQ(records.position_hi.x, 0.0f);

  // Freeing the mesh takes its geometry back and the assemblies that use it.
  f.scene->FreeMesh(range);
  EXPECT_EQ(f.scene->GeometryOccupancy()[0].used, 0u);
  EXPECT_EQ(f.scene->AddAssemblyInstance(again, t), 0u);
}

TEST(MeshletScene, StatsAndCensusComeFromTheirReadbacks) {
  SceneFixture f;
  // The counters of the last scene pass, read at once.
  const std::uint32_t counters[4] = {1, 2, 3, 4};
  f.Resources().UploadBuffer(f.scene->Buffers().stats, std::as_bytes(std::span(counters)), 0);
  const SceneStats stats = f.scene->ReadSceneStats();
  EXPECT_EQ(std::vector<std::uint32_t>(stats.counters, stats.counters + 4), (std::vector<std::uint32_t>{1, 2, 3, 4}));

  // Assembly counters: none before a readback; then capped by the capacities.
  EXPECT_EQ(f.scene->ReadAssemblyStats().counters[0], 0u);
  const std::uint32_t assembly[8] = {100, 200, 3, 4, 5, 6, 7, 8};
  f.Resources().UploadBuffer(f.scene->Buffers().assembly_counters, std::as_bytes(std::span(assembly)), 0);
  f.scene->RequestAssemblyCounters();
  f.Core().WaitIdle();
  const AssemblyStats a = f.scene->ReadAssemblyStats();
  EXPECT_EQ(std::vector<std::uint32_t>(a.counters, a.counters + 6), (std::vector<std::uint32_t>{8, 16, 3, 4, 5, 6}));

  // The census: 36 bytes publish it, 32 change nothing.
  std::vector<std::byte> bytes(36);
  for (std::size_t i = 0; i < 9; ++i) bytes[i * 4] = std::byte(i + 1);
  CensusCompletion(f.Core().Reads(), nullptr, 7, 70000, 1080)(bytes);
  ScreenCensus census = f.scene->LatestScreenCensus();
  EXPECT_EQ(census.frame, 7u);
  EXPECT_EQ(census.width, 4464u);
  EXPECT_EQ(census.height, 1080u);
  EXPECT_EQ(census.counters[8], 9u);
  CensusCompletion(f.Core().Reads(), nullptr, 8, 640, 480)(std::span(bytes).first(32));
  census = f.scene->LatestScreenCensus();
  EXPECT_EQ(census.frame, 7u);
  EXPECT_EQ(census.width, 4464u);
}

TEST(MeshletScene, RenderWorldStateReachesTheConstantsAndTheShadows) {
  SceneFixture f;
  kecs::world world;
  graph::RegisterComponents(world);
  f.Core().SetRenderWorld(&world);
  f.scene->RegisterScenePass(world);
  f.Begin();
  const std::uint32_t scene = f.scene->Buffers().scene;
  EXPECT_EQ(f.Read<blocks::Scene>(scene).sway_table.x, 0u);

  // Sway data published: the table is made and named in the next block.
  world.singleton<SwayPublished>().add<SwayPublished>();
  f.Begin();
  ASSERT_TRUE(f.scene->Sway().Exists());
  auto s = f.Read<blocks::Scene>(scene);
  GpuResources& r = f.Resources();
  EXPECT_EQ(s.sway_table.x, r.BufferReadIndex(f.scene->Sway().Table()));
  EXPECT_EQ(s.sway_table_rw.x, r.BufferWriteIndex(f.scene->Sway().Table()));
  EXPECT_EQ(s.sway_cache.x, r.BufferReadIndex(f.scene->Sway().Cache()));
  EXPECT_EQ(s.sway_cache_rw.x, r.BufferWriteIndex(f.scene->Sway().Cache()));
  EXPECT_EQ(s.sway_capacity, 4u);
  EXPECT_EQ(s.sway_table_mask, 7u);  // 8 slots for 2 x 4

  // New frame targets have new views, which the next block carries.
  const std::size_t writes = f.Writes("scene");
  f.Core().CreateFrameTargets();
  f.Begin();
  EXPECT_EQ(f.Writes("scene"), writes + 1);
  s = f.Read<blocks::Scene>(scene);
  EXPECT_EQ(s.vis_buffer.x, r.Heap().Index(f.Core().Targets().visibility_read));
  EXPECT_EQ(s.hdr_out.x, r.Heap().Index(f.Core().Targets().color_write));

  // A virtual-texture context with a live feedback buffer is copied whole.
  const std::uint32_t feedback = r.CreateWritableBuffer(16, 4, "feedback");
  VirtualTextureDesc vt;
  vt.rows = 42;
  vt.feedback = 43;
  vt.physical[2] = 44;
  vt.tile_shift = 5;
  f.scene->SetVirtualTextures(vt, feedback);
  f.Begin();
  s = f.Read<blocks::Scene>(scene);
  EXPECT_EQ(s.virtual_textures.rows, (blocks::uvec2{42, 0}));
  EXPECT_EQ(s.virtual_textures.feedback, (blocks::uvec2{43, 0}));
  EXPECT_EQ(s.virtual_textures.physical.z, 44u);
  EXPECT_EQ(s.virtual_textures.tile_shift, 5u);

  // Instance changes reach the shadows once the shadows module keeps invalidations.
  const TwoMeshlets mesh;
  const MeshRange range = f.scene->UploadMesh(mesh.Data());
  InstanceDesc desc;
  desc.position[0] = 10.0;
  f.scene->AddInstance(range, desc);
  EXPECT_FALSE(world.has<ShadowInvalidations>());
  world.set(ShadowInvalidations{});
  const std::uint32_t second = f.scene->AddInstance(range, desc);
  ASSERT_NE(second, 0u);
  f.scene->RemoveInstance(second);
  ASSERT_EQ(world.get<ShadowInvalidations>()->spheres.size(), 2u);
  // The new instance's sphere, then the same sphere as it goes: its position and the
  // mesh's reach from its origin (the meshlet at x 1 with radius 1).
  EXPECT_EQ(world.get<ShadowInvalidations>()->spheres[0], (WorldSphere{10.0, 0.0, 0.0, 2.0f}));
  EXPECT_EQ(world.get<ShadowInvalidations>()->spheres[1], (WorldSphere{10.0, 0.0, 0.0, 2.0f}));

  // A world handed over later takes the changes from then on.
  kecs::world next;
  next.set(ShadowInvalidations{});
  f.Core().SetRenderWorld(&next);
  ASSERT_NE(f.scene->AddInstance(range, desc), 0u);
  EXPECT_EQ(world.get<ShadowInvalidations>()->spheres.size(), 2u);
  EXPECT_EQ(next.get<ShadowInvalidations>()->spheres.size(), 1u);
  f.Core().SetRenderWorld(nullptr);
}

TEST(MeshletScene, TheRayTracingSwitchReachesTheRecord) {
  SceneFixture f(SmallSettings(), Path{false, true});
  f.scene->SetMaterials(0x0000000200000009ull);
  f.scene->SetMaterials(0x0000000300000009ull);  // same table for the shaders, but the record keeps it
  EXPECT_EQ(f.scene->RayTracingInfo().materials, 0x0000000300000009ull);
  EXPECT_EQ(f.scene->RayTracingInfo().instances_enabled, 1u);
  f.Core().SettingsCopy().ray_tracing = false;
  f.scene->SettingsChanged();
  EXPECT_EQ(f.scene->RayTracingInfo().instances_enabled, 0u);
  EXPECT_EQ(f.scene->RayTracingInfo().zero, 0u);
}

// The structure builds of a kind recorded on a list so far.
std::size_t CountOps(SceneFixture& f, const krhi::ICommandList& list, krhi::Op op) {
  const std::vector<krhi::Command>& commands = f.Device().Commands(list);
  return static_cast<std::size_t>(
      std::count_if(commands.begin(), commands.end(), [op](const krhi::Command& c) { return c.op == op; }));
}

std::size_t MeshStructuresInUse(MeshletScene& scene) {
  const std::vector<RtMeshSlot>& slots = scene.RayTracing().Meshes();
  return static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), [](const RtMeshSlot& s) { return s.in_use; }));
}

TEST(MeshletScene, RayTracingSlotsAndUploadsReachTheScenesStructures) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "ray tracing" : "no ray tracing");
    SceneFixture f(SmallSettings(), Path{false, traced});
    EXPECT_EQ(f.scene->RayTracing().Enabled(), traced);
    EXPECT_EQ(f.scene->Buffers().rt_instances, f.scene->RayTracing().InstancesBuffer());
    EXPECT_EQ(f.scene->Buffers().rt_instances != 0, traced);
    const krhi::ICommandList& list = *f.Resources().ImmediateList();
    const std::size_t blas_before = CountOps(f, list, krhi::Op::BuildBlas);
    const std::size_t tlas_before = CountOps(f, list, krhi::Op::BuildTlas);

    // A whole mesh gets its structure at upload, and an instance of it is traced.
    const TwoMeshlets mesh;
    const MeshRange range = f.scene->UploadMesh(mesh.Data());
    ASSERT_EQ(range.meshlet_count, 2u);
    EXPECT_EQ(CountOps(f, list, krhi::Op::BuildBlas) - blas_before, traced ? 1u : 0u);
    EXPECT_EQ(MeshStructuresInUse(*f.scene), traced ? 1u : 0u);
    ASSERT_NE(f.scene->AddInstance(range, InstanceDesc{}), 0u);
    kecs::world world;
    graph::RegisterComponents(world);
    f.scene->CreateSceneTlasPass(world);
    const kecs::entity pass = world.lookup("SceneTlas");
    ASSERT_EQ(pass.is_valid(), traced);
    if (traced) {
      krhi::ICommandList* immediate = f.Resources().ImmediateList();
      (*graph::GetPassCallback(pass.get<graph::PassExecute>()->handle))(graph::PassContext{immediate, nullptr});
      EXPECT_EQ(CountOps(f, list, krhi::Op::BuildTlas) - tlas_before, 1u);
      EXPECT_EQ(f.scene->RayTracing().Tlas()->Instances().size(), 1u);
    }

    // CPU geometries come from the same structures; the record names their buffer.
    const RayTracingGeometry geometry = f.scene->BuildRayTracingGeometry({3, 1, "probe"});
    EXPECT_EQ(geometry.geometry, traced ? 1u : 0u);
    EXPECT_EQ(geometry.vertex_buffer != 0, traced);
    const RayTracingInfoRecord info = f.scene->RayTracingInfo();
    EXPECT_EQ(info.instances_read_index,
              traced ? f.Resources().BufferReadIndex(f.scene->Buffers().rt_instances) : 0u);

    // Freeing the mesh releases its structure.
    f.scene->FreeMesh(range);
    EXPECT_EQ(MeshStructuresInUse(*f.scene), 0u);
  }
}

TEST(MeshletScene, SceneViewsGoToTheCaptureWithTheScenesConstants) {
  SceneFixture f;
  SceneCapture& capture = f.scene->Capture();
  // Its constants are made with the scene; no capture shader is registered, so no pipeline.
  EXPECT_NE(capture.FrameBuffer(), 0u);
  EXPECT_NE(capture.LightingBuffer(), 0u);
  EXPECT_NE(capture.SceneBuffer(), 0u);
  EXPECT_EQ(capture.Pipeline(), 0u);
  // Stand-in code gives the view its resolve.
  capture.CreateCaptureResources(scan_testdata::empty_cs());
  ASSERT_NE(capture.Pipeline(), 0u);
  f.Begin();

  krhi::TextureDesc desc;
  desc.width = desc.height = 16;
  desc.format = krhi::Format::RGBA16_FLOAT;
  desc.is_uav = true;
  const krhi::TextureHandle albedo = f.Device().CreateTexture(desc), normal = f.Device().CreateTexture(desc),
                            emissive = f.Device().CreateTexture(desc);
  const float view[3][4] = {};
  const auto frame_dispatches = [&] { return CountOps(f, *f.Core().FrameCommandList(), krhi::Op::Dispatch); };
  // An empty scene clears the targets and resolves nothing.
  ASSERT_TRUE(f.Core().BeginFrame(FrameConstants{}, FrameInputs{}));
  f.scene->RenderSceneView(nullptr, view, albedo.get(), normal.get(), emissive.get());
  EXPECT_EQ(frame_dispatches(), 0u);
  f.Core().EndFrame();
  EXPECT_EQ(f.Read<blocks::Scene>(capture.SceneBuffer()).phase, 0u);

  // With an instance the capture resolves over the scene's block, culling members included.
  const TwoMeshlets mesh;
  ASSERT_NE(f.scene->AddInstance(f.scene->UploadMesh(mesh.Data()), InstanceDesc{}), 0u);
  f.Begin();
  ASSERT_TRUE(f.Core().BeginFrame(FrameConstants{}, FrameInputs{}));
  f.scene->RenderSceneView(nullptr, view, albedo.get(), normal.get(), emissive.get());
  EXPECT_EQ(frame_dispatches(), 1u);
  f.Core().EndFrame();
  const blocks::Scene seen = f.Read<blocks::Scene>(capture.SceneBuffer());
  EXPECT_EQ(seen.phase, capture_block::kCapturePhase);
  EXPECT_EQ(seen.meshlets, f.scene->SceneBlock().meshlets);
  EXPECT_EQ(seen.task_count, 2u);
  EXPECT_EQ(seen.instance_cull.x, f.Resources().BufferReadIndex(f.scene->Buffers().instance_cull));
  EXPECT_EQ(seen.virtual_textures.tile_shift, 3u);
}

TEST(MeshletScene, TheComputeChainsRecordOverTheScenesBuffers) {
  SceneFixture f;
  AssemblyTransform t;
  const TwoMeshlets mesh;
  const MeshRange range = f.scene->UploadMesh(mesh.Data());
  AssemblyDesc proxy;
  proxy.proxy_first_meshlet = range.first_meshlet;
  proxy.proxy_meshlet_count = range.meshlet_count;
  const std::uint32_t assembly = f.scene->CreateAssembly(proxy);
  f.scene->AddAssemblyInstance(assembly, t);
  f.scene->AddAssemblyInstance(assembly, t);

  const AssemblyCullResources resources = f.scene->AssemblyResources();
  EXPECT_EQ(resources.table, f.Core().GlobalTable());
  for (const krhi::BufferHandle& buffer : {resources.expansion, resources.args, resources.counters, resources.visible,
                                           resources.instances, resources.instance_materials, resources.tasks}) {
    EXPECT_NE(buffer, nullptr);
  }
  const blocks::AssemblyConstants c = f.scene->AssemblyExpansion();
  GpuResources& r = f.Resources();
  EXPECT_EQ(c.assemblies.x, r.BufferReadIndex(f.scene->Buffers().assemblies));
  EXPECT_EQ(c.draws.x, r.BufferWriteIndex(f.scene->Buffers().instances));
  EXPECT_EQ(c.tasks.x, r.BufferWriteIndex(f.scene->Buffers().tasks));
  EXPECT_EQ(c.instance_count, 2u);  // the slots used so far
  EXPECT_EQ(c.lod_error_pixels, 1.0f);

  // The chain dispatches four times: cull, clamp, parts (indirect), finalize.
  for (const char* name : {"engine/render/shaders:assembly_cull", "engine/render/shaders:assembly_clamp",
                           "engine/render/shaders:assembly_parts", "engine/render/shaders:assembly_finalize"}) {
    ASSERT_FALSE(FindShader(name).spirv.empty()) << name;
  }
  krhi::ICommandList* list = r.ImmediateList();
  const std::size_t before = f.Device().Commands(*list).size();
  RecordAssemblyCull(*list, resources, c, f.Core().FrameConstantsBuffer(),
                     r.BufferReadIndex(f.scene->Buffers().assembly_expansion), {});
  std::vector<krhi::Op> dispatches;
  const auto& commands = f.Device().Commands(*list);
  for (std::size_t i = before; i < commands.size(); ++i) {
    if (commands[i].op == krhi::Op::Dispatch || commands[i].op == krhi::Op::DispatchIndirect)
      dispatches.push_back(commands[i].op);
  }
  EXPECT_EQ(dispatches, (std::vector<krhi::Op>{krhi::Op::Dispatch, krhi::Op::Dispatch, krhi::Op::DispatchIndirect,
                                               krhi::Op::Dispatch}));

  // The material tiles take the scene's pipelines, constants and scene colour; the tiles
  // buffer is whatever was handed over.
  MaterialPassResources material = f.scene->MaterialResources();
  EXPECT_EQ(material.tiles, nullptr);
  EXPECT_NE(material.classify_constants, nullptr);
  EXPECT_NE(material.rate_constants, nullptr);
  EXPECT_EQ(material.scene_colour, f.Core().Targets().color);
  EXPECT_NE(material.count, nullptr);
  EXPECT_NE(material.rate, nullptr);
  const std::uint32_t tiles = r.CreateWritableBuffer(1024, 4, "material tiles");
  f.scene->SetMaterialTiles(tiles);
  EXPECT_EQ(f.scene->MaterialResources().tiles, r.Buffer(tiles));
}

TEST(MeshletScene, ResolversVrsKindsAndShadowCastersAreKept) {
  SceneFixture f;
  // One resolver reads before the render world is handed over, the rest after.
  std::string early = "Early";
  const std::array<std::string_view, 1> early_reads{early};
  EXPECT_EQ(f.scene->AddVisibilityResolverReading([](PassContext&) {}, early_reads), 1u);
  early = "changed";  // the caller's text need not outlive the call
  kecs::world world;
  graph::RegisterComponents(world);
  f.Core().SetRenderWorld(&world);
  f.scene->RegisterScenePass(world);
  const std::array<std::string_view, 1> reads{"Extra"};
  for (std::uint32_t i = 2; i <= 7; ++i) {
    EXPECT_EQ(f.scene->AddVisibilityResolverReading([](PassContext&) {}, reads), i);
  }
  EXPECT_EQ(f.scene->AddVisibilityResolver([](PassContext&) {}), 0u);
  EXPECT_EQ(f.scene->AddVisibilityResolverReading([](PassContext&) {}, std::array<std::string_view, 1>{"Late"}), 0u);
  std::vector<std::string> names;
  for (const graph::ResourceAccess& a :
       graph::ResourceLists::Entries(world.lookup("MaterialResolve").get<graph::Reads>()->list)) {
    names.emplace_back(a.name);
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "Early"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Extra"), 6);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Late"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "changed"), 0);
  f.scene->MarkMaterialVrs(2);
  f.scene->MarkMaterialVrs(8);  // not a kind
  EXPECT_EQ(f.scene->MaterialTilesPass().CoarseKinds(), 0b100u);
  f.scene->AddShadowCasterCallback([](PassContext&) {});
  EXPECT_EQ(f.scene->ShadowCasters().size(), 1u);
}

// The dispatches and draws a pass recorded on `list` after `from`, one line each.
std::vector<std::string> WorkLines(krhi::RecordingDevice& device, const krhi::ICommandList& list, std::size_t from) {
  std::vector<std::string> out;
  const std::vector<krhi::Command>& commands = device.Commands(list);
  for (std::size_t i = from; i < commands.size(); ++i) {
    const krhi::Command& c = commands[i];
    const auto v = [&](std::size_t k) { return std::to_string(c.values[k]); };
    switch (c.op) {
      case krhi::Op::Dispatch: out.push_back("dispatch " + v(0) + " " + v(1) + " " + v(2)); break;
      case krhi::Op::DispatchIndirect: out.push_back("dispatch indirect"); break;
      case krhi::Op::DispatchMesh: out.push_back("mesh " + v(0) + " " + v(1) + " " + v(2)); break;
      case krhi::Op::DispatchMeshIndirect: out.push_back("mesh indirect"); break;
      case krhi::Op::DrawIndirect: out.push_back("draw indirect"); break;
      case krhi::Op::Draw: out.push_back("draw"); break;
      default: break;
    }
  }
  return out;
}

const graph::PassCallback& PassRecording(kecs::world& world, const char* name) {
  const kecs::entity pass = world.lookup(name);
  EXPECT_TRUE(pass.is_valid()) << name;
  const graph::PassCallback* callback = graph::GetPassCallback(pass.get<graph::PassExecute>()->handle);
  EXPECT_NE(callback, nullptr) << name;
  return *callback;
}

TEST_P(MeshletScenePaths, InstalledRecordersRecordTheScenePassOfEitherPath) {
  const Path path = GetParam();
  SceneFixture f(SmallSettings(), path);
  const std::shared_ptr<ScenePassUnits> units = InstallScenePassRecorders(*f.scene, f.Core());
  kecs::world world;
  graph::RegisterComponents(world);
  f.scene->RegisterScenePass(world);
  const graph::PassCallback& scene_pass = PassRecording(world, "MeshletScene");
  krhi::ICommandList* list = f.Resources().ImmediateList();

  // No geometry: nothing at all, and a frame without a command list is skipped.
  f.Begin();
  list = f.Resources().ImmediateList();
  std::size_t before = f.Device().Commands(*list).size();
  scene_pass(graph::PassContext{});
  scene_pass(graph::PassContext{list, nullptr});
  EXPECT_TRUE(WorkLines(f.Device(), *list, before).empty());

  const TwoMeshlets mesh;
  const MeshRange range = f.scene->UploadMesh(mesh.Data());
  ASSERT_NE(f.scene->AddInstance(range, InstanceDesc{}), 0u);
  f.Begin();
  list = f.Resources().ImmediateList();
  before = f.Device().Commands(*list).size();
  scene_pass(graph::PassContext{list, nullptr});
  const std::vector<std::string> lines = WorkLines(f.Device(), *list, before);

  // The pyramid is built at the frame's size: each side the largest power of two not
  // above the depth target's.
  const SizeU32 size = f.Core().Targets().size;
  ASSERT_NE(units->PyramidTexture(), nullptr);
  const krhi::TextureDesc pyramid = units->PyramidTexture()->Desc();
  EXPECT_EQ(pyramid.width, std::bit_floor(size.width));
  EXPECT_EQ(pyramid.height, std::bit_floor(size.height));
  std::vector<std::string> hiz;
  for (std::uint32_t mip = 0; mip < pyramid.mip_levels; ++mip) {
    const std::uint32_t w = std::max(pyramid.width >> mip, 1u);
    const std::uint32_t h = std::max(pyramid.height >> mip, 1u);
    hiz.push_back("dispatch " + std::to_string((w + 7) / 8) + " " + std::to_string((h + 7) / 8) + " 1");
  }
  // Each phase: the instance test and the task list over one group of slots, then the
  // instances in view drawn from the listed tasks; the pyramid rebuilt between the phases.
  const std::vector<std::string> draw =
      path.mesh_shaders ? std::vector<std::string>{"mesh indirect"}
                        : std::vector<std::string>{"dispatch indirect", "draw indirect"};
  std::vector<std::string> expected{"dispatch 1 1 1", "dispatch 1 1 1"};
  expected.insert(expected.end(), draw.begin(), draw.end());
  expected.insert(expected.end(), hiz.begin(), hiz.end());
  expected.insert(expected.end(), {"dispatch 1 1 1", "dispatch 1 1 1"});
  expected.insert(expected.end(), draw.begin(), draw.end());
  EXPECT_EQ(lines, expected);

  // Without occlusion culling one phase: no pyramid.
  f.Core().SettingsCopy().occlusion_culling = false;
  before = f.Device().Commands(*list).size();
  scene_pass(graph::PassContext{list, nullptr});
  std::vector<std::string> single{"dispatch 1 1 1", "dispatch 1 1 1"};
  single.insert(single.end(), draw.begin(), draw.end());
  EXPECT_EQ(WorkLines(f.Device(), *list, before), single);
  f.Resources().WaitGpuIdle(false);
  EXPECT_EQ(f.Device().ErrorCount(), 0u);
}

TEST(MeshletScene, InstalledRecordersRecordTheMaterialResolve) {
  SceneFixture f;
  InstallScenePassRecorders(*f.scene, f.Core());
  kecs::world world;
  graph::RegisterComponents(world);
  f.scene->RegisterScenePass(world);
  const graph::PassCallback& resolve = PassRecording(world, "MaterialResolve");
  const TwoMeshlets mesh;
  ASSERT_NE(f.scene->AddInstance(f.scene->UploadMesh(mesh.Data()), InstanceDesc{}), 0u);
  f.Begin();

  krhi::TextureDesc desc;
  desc.width = 20;
  desc.height = 10;
  desc.format = krhi::Format::R32_UINT;
  desc.debug_name = "Visibility";
  const krhi::TextureHandle visibility = f.Device().CreateTexture(desc);
  desc.format = krhi::Format::RGBA16_FLOAT;
  desc.is_uav = true;
  desc.debug_name = "HDR";
  const krhi::TextureHandle hdr = f.Device().CreateTexture(desc);
  graph::PassResources bound;
  bound.textures = {{"Visibility", visibility.get()}, {"HDR", hdr.get()}};

  krhi::ICommandList* list = f.Resources().ImmediateList();
  std::size_t before = f.Device().Commands(*list).size();
  resolve(graph::PassContext{list, nullptr});  // nothing bound: skipped
  resolve(graph::PassContext{nullptr, &bound});
  EXPECT_TRUE(WorkLines(f.Device(), *list, before).empty());
  EXPECT_EQ(f.scene->MaterialTiles(), 0u);

  resolve(graph::PassContext{list, &bound});
  // The tiles are made for the visibility target and handed to the scene; the work lists
  // count, sum and scatter over them, then the resolve runs indirectly over kind 0's list.
  const std::uint32_t tiles = f.scene->MaterialTiles();
  ASSERT_NE(tiles, 0u);
  const MaterialGrid grid = MaterialGridFor(20, 10);
  EXPECT_EQ(f.Resources().Buffer(tiles)->Desc().byte_size, MaterialTilesBytes(grid.Tiles()));
  const std::string over_tiles = "dispatch " + std::to_string(grid.across) + " " + std::to_string(grid.down) + " 1";
  EXPECT_EQ(WorkLines(f.Device(), *list, before),
            (std::vector<std::string>{over_tiles, "dispatch 1 1 1", over_tiles, "dispatch indirect"}));

  // The next frame keeps the tiles; kinds marked on the scene reach the smoothness pass.
  f.scene->MarkMaterialVrs(2);
  before = f.Device().Commands(*list).size();
  resolve(graph::PassContext{list, &bound});
  EXPECT_EQ(f.scene->MaterialTiles(), tiles);
  const std::vector<std::string> lines = WorkLines(f.Device(), *list, before);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], over_tiles);  // the whole grid: not measured yet
  f.Resources().WaitGpuIdle(false);
  EXPECT_EQ(f.Device().ErrorCount(), 0u);
}

TEST_P(MeshletScenePaths, InstalledShadowRecordersDrawTheSceneIntoEachViewAndNothingWithoutViews) {
  const Path path = GetParam();
  SceneFixture f(SmallSettings(), path);
  const std::shared_ptr<ScenePassUnits> units = InstallScenePassRecorders(*f.scene, f.Core());
  kecs::world world;
  graph::RegisterComponents(world);
  f.scene->RegisterLightingPasses(world);
  const graph::PassCallback& sun = PassRecording(world, "ShadowCasters");
  const graph::PassCallback& local = PassRecording(world, "LocalShadowCasters");
  const TwoMeshlets mesh;
  ASSERT_NE(f.scene->AddInstance(f.scene->UploadMesh(mesh.Data()), InstanceDesc{}), 0u);
  f.Begin();

  krhi::TextureDesc atlas_desc;
  atlas_desc.width = 256;
  atlas_desc.height = 256;
  atlas_desc.format = krhi::Format::R32_UINT;
  atlas_desc.is_uav = true;
  atlas_desc.debug_name = "sun atlas";
  const krhi::TextureHandle atlas = f.Device().CreateTexture(atlas_desc);
  atlas_desc.debug_name = "local atlas";
  const krhi::TextureHandle local_atlas = f.Device().CreateTexture(atlas_desc);
  krhi::BufferDesc page_desc;
  page_desc.byte_size = 1024;
  page_desc.can_have_raw_views = true;
  page_desc.debug_name = "sun pages";
  const krhi::BufferHandle pages = f.Device().CreateBuffer(page_desc);
  krhi::BufferDesc constants_desc;
  constants_desc.byte_size = 256;
  constants_desc.is_constant_buffer = true;
  constants_desc.debug_name = "sun constants";
  const krhi::BufferHandle constants = f.Device().CreateBuffer(constants_desc);
  graph::PassResources bound;
  bound.textures = {{"ShadowAtlas", atlas.get()}, {"LocalShadowAtlas", local_atlas.get()}};
  bound.buffers = {{"ShadowPageTable", pages.get()}, {"ShadowConstants", constants.get()}};

  const krhi::CommandListHandle list = f.Device().CreateCommandList({});
  list->Open();
  f.Core().SetFrameOpen(list.get());
  // No shadow views in the render world: both passes draw nothing.
  sun(graph::PassContext{list.get(), &bound});
  local(graph::PassContext{list.get(), &bound});
  sun(graph::PassContext{nullptr, &bound});
  EXPECT_TRUE(WorkLines(f.Device(), *list, 0).empty());

  // Two sun levels: each lists its instances in view and draws them with the caster pipeline.
  kecs::world& render_world = f.Core().RenderWorld();
  render_world.component<ShadowCasterViews>();
  ShadowCasterViews views;
  views.count = 2;
  views.texel_m[1] = 0.25f;
  render_world.set(views);
  sun(graph::PassContext{list.get(), &bound});
  const std::vector<std::string> draw =
      path.mesh_shaders ? std::vector<std::string>{"mesh indirect"}
                        : std::vector<std::string>{"dispatch indirect", "draw indirect"};
  std::vector<std::string> level{"dispatch 1 1 1", "dispatch 1 1 1"};
  level.insert(level.end(), draw.begin(), draw.end());
  std::vector<std::string> expected = level;
  expected.insert(expected.end(), level.begin(), level.end());
  EXPECT_EQ(WorkLines(f.Device(), *list, 0), expected);
  // One local light in a 256 x 256 atlas of 64-texel faces: its six faces, each drawn alike.
  render_world.component<LocalShadowViews>();
  LocalShadowViews faces;
  faces.count = 1;
  faces.face_size = 64;
  render_world.set(faces);
  const std::size_t before = f.Device().Commands(*list).size();
  local(graph::PassContext{list.get(), &bound});
  expected.clear();
  for (int face = 0; face < 6; ++face) expected.insert(expected.end(), level.begin(), level.end());
  EXPECT_EQ(WorkLines(f.Device(), *list, before), expected);
  f.Core().SetFrameOpen(nullptr);
  list->Close();
  const krhi::CommandListHandle lists[] = {list};
  f.Device().ExecuteCommandLists(lists, krhi::QueueType::Graphics);
  EXPECT_EQ(f.Device().ErrorCount(), 0u);
  // Each level's scene block is the scene's in the shadow phase, with the culling members.
  const auto block = f.Read<blocks::Scene>(units->Levels().Level(1).scene);
  EXPECT_EQ(block.phase, 3u);
  EXPECT_EQ(block.shadow_texel_m, 0.25f);
  EXPECT_EQ(block.task_count, 2u);
  blocks::Scene culled = f.scene->SceneBlock();
  f.scene->FillCullConstants(culled);
  EXPECT_NE(culled.instance_cull.x, 0u);
  EXPECT_EQ(block.instance_cull, culled.instance_cull);
}

}  // namespace
}  // namespace kemlin::render
