#include "engine/render/internal/scene_rt_meshes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/pass_plan.h"
#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/scene_geometry.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

constexpr std::uint32_t kInstances = 4;
constexpr std::uint32_t kSceneVertices = 256;

Meshlet MakeMeshlet(std::uint32_t vertex_offset, std::uint32_t triangle_offset, std::uint32_t vertices,
                    std::uint32_t triangles) {
  blocks::Meshlet m{};
  m.vertex_offset = vertex_offset;
  m.triangle_offset = triangle_offset;
  m.vertex_count = vertices;
  m.triangle_count = triangles;
  return MeshletOf(m);
}
std::uint32_t Tri(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return a | b << 8 | c << 16; }

// Three meshlets of one triangle each over vertex indices 0..8 (the i-th meshlet's
// triangle reads vertex indices 3i, 3i + 1, 3i + 2, which name vertices 10 + those).
struct ThreeMeshlets {
  std::vector<Meshlet> meshlets{MakeMeshlet(0, 0, 3, 1), MakeMeshlet(3, 1, 3, 1), MakeMeshlet(6, 2, 3, 1)};
  std::vector<std::uint32_t> vertex_indices{10, 11, 12, 13, 14, 15, 16, 17, 18};
  std::vector<std::uint32_t> triangles{Tri(0, 1, 2), Tri(2, 1, 0), Tri(0, 2, 1)};
  std::vector<MeshletLod> lods{MeshletLod{}, MeshletLod{}, MeshletLod{}};
  std::vector<std::uint32_t> materials{5, 6, 7};
  MeshData Data(bool with_lods) const {
    MeshData data;
    data.meshlets = meshlets;
    data.vertex_indices = vertex_indices;
    data.triangles = triangles;
    if (with_lods) data.lods = lods;
    data.meshlet_materials = materials;
    return data;
  }
};

struct ErrorLog : krhi::IMessageCallback {
  void Message(krhi::MessageSeverity, std::string_view text) override { errors.emplace_back(text); }
  std::vector<std::string> errors;
};

// The renderer's ray-tracing state over a recording device that reports ray tracing (or
// not), with a frame list that can be opened and closed.
class SceneRayTracingTest : public ::testing::Test {
 protected:
  void Start(bool ray_tracing, bool software = false) {
    rt.reset();
    instances.reset();
    frame.reset();
    resources.reset();
    krhi::RecordingDeviceDesc device_desc;
    device_desc.features[static_cast<std::size_t>(krhi::Feature::RayTracingAccelStruct)] = ray_tracing;
    device_desc.message_callback = &log;
    device = krhi::CreateRecordingDevice(device_desc);
    krhi::BindingLayoutDesc layout_desc;
    layout_desc.max_descriptors = 128;
    table = device->CreateDescriptorTable(device->CreateBindingLayout(layout_desc));
    GpuResourcesDesc desc;
    desc.device = device.get();
    desc.table = table;
    desc.descriptor_capacity = 128;
    desc.device_lost = &lost;
    resources = std::make_unique<GpuResources>(desc);
    scene_vertices = resources->CreateSceneBuffer(kSceneVertices, 16, "mesh vertices", true, ray_tracing);
    krhi::AccelStructHandle tlas;
    if (ray_tracing) {
      krhi::AccelStructDesc top;
      top.is_top_level = true;
      top.top_level_max_instances = kInstances + 8;
      top.debug_name = "scene TLAS";
      tlas = device->CreateAccelStruct(top);
    }
    RayTracingSetup setup;
    setup.enabled = ray_tracing;
    setup.software_device = software;
    setup.instance_capacity = kInstances;
    setup.vertex_capacity = kSceneVertices;
    rt = std::make_unique<SceneRayTracing>(*resources, setup, tlas,
                                           [this](std::string_view m) { marks.emplace_back(m); });
    rt->Init();
    if (rt->InstancesBuffer() != 0) {
      instances = std::make_unique<RayTracingInstances>(*resources, rt->InstancesBuffer(), scene_vertices);
      rt->Attach(instances.get(), scene_vertices);
    }
    frame = device->CreateCommandList({});
  }
  void OpenFrame() {
    frame->Open();
    resources->SetFrameCommandList(frame.get());
  }
  void CloseFrame() { resources->SetFrameCommandList(nullptr); }

  // Structure builds on `list`: "<blas>: <vertex buffer> <index buffer> <vertices> <indices>"
  // and "TLAS <count>: <blases>".
  std::vector<std::string> Builds(const krhi::ICommandList& list) const {
    std::vector<std::string> out;
    for (const krhi::Command& c : device->Commands(list)) {
      if (c.op == krhi::Op::BuildBlas) {
        std::string text = c.objects.at(0).name + ":";
        for (std::size_t i = 1; i < c.objects.size(); ++i) text += " " + c.objects[i].name;
        for (const std::uint64_t v : c.values) text += " " + std::to_string(v);
        out.push_back(text);
      } else if (c.op == krhi::Op::BuildTlas) {
        std::string text = "TLAS " + std::to_string(c.values.at(0)) + ":";
        for (std::size_t i = 1; i < c.objects.size(); ++i) text += " " + c.objects[i].name;
        out.push_back(text);
      }
    }
    return out;
  }
  // The words last written into a buffer named `name` on `list`.
  std::vector<std::uint32_t> Written(const krhi::ICommandList& list, const std::string& name) const {
    std::vector<std::uint32_t> words;
    for (const krhi::Command& c : device->Commands(list)) {
      if (c.op != krhi::Op::WriteBuffer || c.objects.at(0).name != name) continue;
      words.resize(c.data.size() / 4);
      std::memcpy(words.data(), c.data.data(), words.size() * 4);
    }
    return words;
  }
  std::vector<std::string> Copies(const krhi::ICommandList& list) const {
    std::vector<std::string> out;
    for (const krhi::Command& c : device->Commands(list)) {
      if (c.op == krhi::Op::CopyBuffer) out.push_back(krhi::CommandText(c));
    }
    return out;
  }
  // Runs the open frame (its commands stay readable until it is opened again) and reads
  // record `index` of "rt instances".
  RtInstanceRecord Record(std::uint32_t index) {
    resources->SubmitImmediate();  // as the frame does when it starts
    if (resources->FrameOpen()) {
      CloseFrame();
      frame->Close();
      device->ExecuteCommandLists(std::span(&frame, 1), krhi::QueueType::Graphics);
    }
    resources->WaitGpuIdle(false);
    const auto bytes = device->BufferContents(resources->Buffer(rt->InstancesBuffer()));
    RtInstanceRecord record;
    std::memcpy(&record, bytes.data() + std::size_t{index} * sizeof record, sizeof record);
    return record;
  }
  void Place(std::uint32_t index, std::uint32_t mesh_id, double x) {
    const double position[3] = {x, 0, 0};
    const float rotation[4] = {0, 0, 0, 1};
    instances->Set(index, mesh_id, position, rotation, 1.0f, 3);
  }

  ErrorLog log;
  std::atomic<bool> lost{false};
  std::shared_ptr<krhi::RecordingDevice> device;
  krhi::DescriptorTableHandle table;
  std::unique_ptr<GpuResources> resources;
  std::uint32_t scene_vertices = 0;
  std::unique_ptr<RayTracingInstances> instances;
  std::unique_ptr<SceneRayTracing> rt;
  krhi::CommandListHandle frame;
  std::vector<std::string> marks;
};

TEST_F(SceneRayTracingTest, BootMakesTheInstanceRecordsAndTheFirstTlasBuild) {
  struct Case {
    bool software;
    std::vector<std::string> builds;
  };
  const Case cases[] = {
      {false, {"TLAS 1:"}},
      {true,
       {"placeholder BLAS: rt placeholder vertices rt placeholder indices 3 3", "TLAS 1: placeholder BLAS"}},
  };
  for (const Case& c : cases) {
    Start(true, c.software);
    ASSERT_NE(rt->InstancesBuffer(), 0u);
    // capacity + 8 records of 48 bytes, on the immediate list outside a frame
    EXPECT_EQ(resources->Buffer(rt->InstancesBuffer())->Desc().byte_size, (kInstances + 8) * 48u);
    EXPECT_EQ(Builds(*resources->ImmediateList()), c.builds) << c.software;
    EXPECT_EQ(rt->Placeholder() != nullptr, c.software);
    const RayTracingInfoRecord info = rt->Info(0x1234567890ull);
    EXPECT_EQ(info.instances_enabled, 1u);
    EXPECT_EQ(info.instances_read_index, resources->BufferReadIndex(rt->InstancesBuffer()));
    EXPECT_NE(info.instances_read_index, 0u);
    EXPECT_EQ(info.zero, 0u);
    EXPECT_EQ(info.materials, 0x1234567890ull);
    rt->SetInstancesEnabled(false);
    EXPECT_EQ(rt->Info(1).instances_enabled, 0u);
    EXPECT_EQ(log.errors, std::vector<std::string>{});
  }
}

TEST_F(SceneRayTracingTest, WithRayTracingOffNothingIsMadeOrTraced) {
  Start(false);
  OpenFrame();
  EXPECT_EQ(rt->InstancesBuffer(), 0u);
  EXPECT_EQ(rt->Tlas(), nullptr);
  const RayTracingInfoRecord info = rt->Info(77);
  EXPECT_EQ(info.instances_enabled + info.instances_read_index + info.materials, 0u);
  const RayTracingGeometry g = rt->BuildGeometry({3, 1, "probe"});
  EXPECT_EQ(g.geometry + g.vertex_buffer + g.index_buffer + g.albedo_buffer, 0u);
  const double at[3] = {};
  rt->UpdateGeometry(1, 3, 1, at);
  const std::uint32_t indices[3] = {0, 1, 2};
  const std::uint32_t slots[1] = {0};
  const RtVertexRange ranges[1] = {{0, 3}};
  rt->BuildMesh(std::uint64_t{1} << 32 | 9, {ranges, indices, slots});
  ThreeMeshlets mesh;
  rt->BuildMeshBlas(mesh.Data(false), 0, 0);
  rt->RecordSceneTlas(*frame, {});
  kecs::world world;
  graph::RegisterComponents(world);
  rt->CreateSceneTlasPass(world, nullptr);
  EXPECT_FALSE(world.lookup("::SceneTlas").is_valid());
  EXPECT_TRUE(Builds(*frame).empty());
  EXPECT_TRUE(rt->Meshes().empty());
  EXPECT_EQ(log.errors, std::vector<std::string>{});
}

TEST_F(SceneRayTracingTest, MeshBlasTakesTheFinestMeshletsOverTheSharedVertices) {
  ThreeMeshlets mesh;
  mesh.lods[0].self_error = -1.0f;  // only the first meshlet is full detail
  mesh.lods[1].self_error = 0.0f;
  mesh.lods[2].self_error = 2.5f;
  const RtMeshTriangles finest = FinestTriangles(mesh.Data(true), 100);
  EXPECT_EQ(finest.indices, (std::vector<std::uint32_t>{110, 111, 112}));
  EXPECT_EQ(finest.triangle_slots, std::vector<std::uint32_t>{5});
  const RtMeshTriangles all = FinestTriangles(mesh.Data(false), 0);  // no levels: every meshlet
  EXPECT_EQ(all.indices, (std::vector<std::uint32_t>{10, 11, 12, 15, 14, 13, 16, 18, 17}));
  EXPECT_EQ(all.triangle_slots, (std::vector<std::uint32_t>{5, 6, 7}));
  // Corners or triangles past the mesh's arrays drop the triangle.
  ThreeMeshlets broken;
  broken.triangles[1] = Tri(0, 1, 6);                     // vertex index 3 + 6 = 9: none
  broken.meshlets[2] = MakeMeshlet(6, 3, 3, 1);  // past the three triangles
  EXPECT_EQ(FinestTriangles(broken.Data(false), 0).triangle_slots, std::vector<std::uint32_t>{5});

  Start(true);
  Place(1, 20, 4.0);  // placed before its mesh is built
  EXPECT_EQ(instances->Instances()[1].mesh_slot, -1);
  OpenFrame();
  rt->BuildMeshBlas(mesh.Data(true), 20, 100);
  EXPECT_EQ(Builds(*frame), std::vector<std::string>{"mesh BLAS: mesh vertices rt indices 256 3"});
  EXPECT_EQ(Written(*frame, "rt indices"), (std::vector<std::uint32_t>{110, 111, 112}));
  EXPECT_EQ(Written(*frame, "rt triangle slots"), std::vector<std::uint32_t>{5});
  ASSERT_EQ(rt->Meshes().size(), 1u);
  EXPECT_TRUE(rt->Meshes()[0].built && rt->Meshes()[0].in_use);
  const krhi::BufferDesc& index_desc = resources->Buffer(rt->Meshes()[0].indices)->Desc();
  EXPECT_EQ(index_desc.byte_size, 12u);
  EXPECT_EQ(index_desc.struct_stride, 4u);
  EXPECT_TRUE(index_desc.is_accel_struct_build_input);
  EXPECT_EQ(rt->CreateRtDataBuffer({}, "nothing"), 0u);
  EXPECT_EQ(instances->Instances()[1].mesh_slot, 0);  // linked now
  const RtInstanceRecord record = Record(1);
  EXPECT_EQ(record.vertices[0], resources->BufferReadIndex(scene_vertices));
  EXPECT_EQ(record.indices[0], resources->BufferReadIndex(rt->Meshes()[0].indices));
  EXPECT_EQ(record.triangle_data[0], resources->BufferReadIndex(rt->Meshes()[0].triangle_slots));
  EXPECT_EQ(log.errors, std::vector<std::string>{});
}

TEST_F(SceneRayTracingTest, MeshesOutsideAFrameBuildOnTheImmediateListAndFreedSlotsAreReused) {
  Start(true);
  ThreeMeshlets mesh;
  rt->BuildMeshBlas(mesh.Data(false), 0, 0);
  rt->BuildMeshBlas(mesh.Data(false), 10, 0);
  EXPECT_EQ(Builds(*resources->ImmediateList()),
            (std::vector<std::string>{"TLAS 1:", "mesh BLAS: mesh vertices rt indices 256 9",
                                      "mesh BLAS: mesh vertices rt indices 256 9"}));
  const std::uint32_t first_indices = rt->Meshes()[0].indices;
  instances->RemoveMesh(0);  // the scene freed the mesh at meshlet 0
  EXPECT_EQ(resources->Buffer(first_indices), nullptr);
  EXPECT_FALSE(rt->Meshes()[0].in_use);
  rt->BuildMeshBlas(mesh.Data(false), 30, 0);
  EXPECT_EQ(instances->MeshSlot(30), 0);
  EXPECT_EQ(rt->Meshes().size(), 2u);
  // An empty mesh gets nothing, not even a slot.
  rt->BuildMeshBlas(MeshData{}, 40, 0);
  EXPECT_EQ(instances->MeshSlot(40), -1);
  // On a lost device the slot is still filled, but nothing is recorded.
  lost = true;
  const std::size_t recorded = device->Commands(*resources->ImmediateList()).size();
  rt->BuildMeshBlas(mesh.Data(false), 50, 0);
  EXPECT_EQ(device->Commands(*resources->ImmediateList()).size(), recorded);
  EXPECT_GE(instances->MeshSlot(50), 0);
}

TEST_F(SceneRayTracingTest, GeometriesAreRefusedPastEightAndRebuiltOnEachUpdate) {
  Start(true);
  EXPECT_EQ(rt->BuildGeometry({0, 1, "empty"}).geometry, 0u);
  EXPECT_EQ(rt->BuildGeometry({3, 0, "empty"}).geometry, 0u);
  std::vector<RayTracingGeometry> made;
  for (int k = 0; k < 8; ++k) made.push_back(rt->BuildGeometry({6, 2, "g" + std::to_string(k)}));
  EXPECT_EQ(made[0].geometry, 1u);
  EXPECT_EQ(made[7].geometry, 8u);
  const RayTracingGeometry ninth = rt->BuildGeometry({6, 2, "ninth"});
  EXPECT_EQ(ninth.geometry + ninth.vertex_buffer + ninth.index_buffer + ninth.albedo_buffer, 0u);
  EXPECT_EQ(resources->Buffer(made[2].vertex_buffer)->Desc().byte_size, 96u);
  EXPECT_EQ(resources->Buffer(made[2].index_buffer)->Desc().byte_size, 24u);
  EXPECT_EQ(resources->Buffer(made[2].albedo_buffer)->Desc().byte_size, 8u);
  EXPECT_EQ(resources->Buffer(made[2].vertex_buffer)->Desc().debug_name, "g2 vertices");
  // Geometry k's record follows the instance records.
  const RtInstanceRecord record = Record(kInstances + 2);
  EXPECT_EQ(record.flags, 1u);
  EXPECT_EQ(record.rotation[3], 1.0f);
  EXPECT_EQ(record.vertices[0], resources->BufferReadIndex(made[2].vertex_buffer));
  EXPECT_EQ(record.indices[0], resources->BufferReadIndex(made[2].index_buffer));
  EXPECT_EQ(record.triangle_data[0], resources->BufferReadIndex(made[2].albedo_buffer));
  EXPECT_EQ(record.material_base, 0u);

  const double at[3] = {1, 2, 3};
  rt->UpdateGeometry(1, 6, 2, at);  // outside a frame: nothing
  EXPECT_FALSE(rt->GeometryPlacements()[0].active);
  OpenFrame();
  rt->UpdateGeometry(0, 6, 2, at);  // ids 0 and past the count are ignored
  rt->UpdateGeometry(9, 6, 2, at);
  rt->UpdateGeometry(1, 4, 1, at);
  rt->UpdateGeometry(1, 60, 20, at);  // counts past the made ones are cut to them
  rt->UpdateGeometry(2, 0, 2, at);    // placed but inactive: no build
  EXPECT_EQ(Builds(*frame), (std::vector<std::string>{"g0 BLAS: g0 vertices g0 indices 4 3",
                                                      "g0 BLAS: g0 vertices g0 indices 6 6"}));
  EXPECT_EQ(marks, (std::vector<std::string>{"rt geometry BLAS", "rt geometry BLAS"}));
  EXPECT_TRUE(rt->GeometryPlacements()[0].active);
  EXPECT_EQ(rt->GeometryPlacements()[0].position[2], 3.0);
  EXPECT_FALSE(rt->GeometryPlacements()[1].active);
  // With traced instances off the update is ignored.
  rt->SetInstancesEnabled(false);
  rt->UpdateGeometry(2, 6, 2, at);
  EXPECT_FALSE(rt->GeometryPlacements()[1].active);
  EXPECT_EQ(log.errors, std::vector<std::string>{});
}

TEST_F(SceneRayTracingTest, StreamedMeshesCheckTheirCountsAndGrowByHalf) {
  Start(true);
  const std::uint32_t three[3] = {0, 1, 2};
  const std::uint32_t seven[7] = {};
  const std::uint32_t one_slot[1] = {4};
  const RtVertexRange range3[1] = {{10, 3}};
  const std::uint64_t key = std::uint64_t{1} << 32 | 70;

  OpenFrame();
  struct Bad {
    RtMeshInput input;
    const char* why;
  };
  const RtVertexRange too_many[1] = {{0, kSceneVertices + 1}};
  const RtVertexRange past_end[1] = {{kSceneVertices - 1, 3}};
  const Bad bad[] = {
      {{range3, seven, one_slot}, "7 indices"},
      {{range3, three, {}}, "no triangle slot"},
      {{too_many, three, one_slot}, "more vertices than the scene has"},
      {{past_end, three, one_slot}, "a run past the scene's vertices"},
  };
  for (const Bad& b : bad) {
    ::testing::internal::CaptureStderr();
    rt->BuildMesh(key, b.input);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "render: BuildRayTracingMesh: bad triangle or vertex counts\n")
        << b.why;
  }
  rt->BuildMesh(std::uint64_t{70}, {range3, three, one_slot});  // second word 0
  EXPECT_TRUE(Builds(*frame).empty());
  EXPECT_EQ(instances->MeshSlot(70), -1);

  Place(0, 70, 0.0);
  rt->BuildMesh(key, {range3, three, one_slot});
  const std::int32_t slot = instances->MeshSlot(70);
  ASSERT_GE(slot, 0);
  const RtMeshSlot first = rt->Meshes()[slot];
  EXPECT_EQ(first.vertex_capacity, 64u);
  EXPECT_EQ(first.triangle_capacity, 64u);
  EXPECT_EQ(resources->Buffer(first.indices)->Desc().byte_size, 64u * 3 * 4);
  EXPECT_EQ(Copies(*frame).size(), 1u);
  EXPECT_EQ(Builds(*frame),
            std::vector<std::string>{"streamed mesh BLAS: rt mesh vertices rt mesh indices 3 3"});
  EXPECT_EQ(Written(*frame, "rt mesh triangle slots"), std::vector<std::uint32_t>{4});
  EXPECT_EQ(instances->Instances()[0].mesh_slot, slot);
  EXPECT_EQ(Record(0).vertices[0], resources->BufferReadIndex(first.vertices));

  // 100 vertices in two runs (an empty one between): new buffers of 150, the old released.
  OpenFrame();
  const RtVertexRange runs[3] = {{0, 60}, {5, 0}, {100, 40}};
  rt->BuildMesh(key, {runs, three, one_slot});
  const RtMeshSlot grown = rt->Meshes()[slot];
  EXPECT_EQ(grown.vertex_capacity, 150u);
  EXPECT_EQ(resources->Buffer(first.vertices), nullptr);
  ASSERT_EQ(Copies(*frame).size(), 2u);
  EXPECT_NE(Copies(*frame)[1].find("960 1600 640"), std::string::npos) << Copies(*frame)[1];
  EXPECT_EQ(Record(0).vertices[0], resources->BufferReadIndex(grown.vertices));
  // A smaller rebuild keeps the buffers.
  OpenFrame();
  rt->BuildMesh(key, {range3, three, one_slot});
  EXPECT_EQ(rt->Meshes()[slot].vertices, grown.vertices);
  EXPECT_EQ(Builds(*frame),
            std::vector<std::string>{"streamed mesh BLAS: rt mesh vertices rt mesh indices 3 3"});
  // No vertices: the entry stays but is no longer built, so the TLAS leaves it out.
  const RtVertexRange none[1] = {{0, 0}};
  rt->BuildMesh(key, {none, three, one_slot});
  EXPECT_FALSE(rt->Meshes()[slot].built);
  EXPECT_EQ(marks, (std::vector<std::string>{"rt mesh BLAS", "rt mesh BLAS", "rt mesh BLAS"}));

  // Outside a frame or with traced instances off, nothing happens.
  CloseFrame();
  rt->BuildMesh(std::uint64_t{1} << 32 | 71, {range3, three, one_slot});
  resources->SetFrameCommandList(frame.get());
  rt->SetInstancesEnabled(false);
  rt->BuildMesh(std::uint64_t{1} << 32 | 72, {range3, three, one_slot});
  EXPECT_EQ(instances->MeshSlot(71), -1);
  EXPECT_EQ(instances->MeshSlot(72), -1);
  EXPECT_EQ(log.errors, std::vector<std::string>{});
}

TEST_F(SceneRayTracingTest, SceneTlasPassBuildsBuiltMeshesThenGeometriesAroundTheCamera) {
  Start(true);
  kecs::world world;
  graph::RegisterComponents(world);
  rt->CreateSceneTlasPass(world, [] { return std::array<double, 3>{100, 0, 0}; });
  const kecs::entity pass = world.lookup("::SceneTlas");
  ASSERT_TRUE(pass.is_valid());
  EXPECT_EQ(pass.get<graph::RenderPass>()->stage, 1);
  EXPECT_EQ(pass.get<graph::RenderPass>()->order, 90);
  EXPECT_TRUE(pass.has<graph::SideEffect>());
  EXPECT_EQ(pass.get<graph::Reads>(), nullptr);
  EXPECT_EQ(pass.get<graph::Writes>(), nullptr);
  const graph::PassCallback* callback = graph::GetPassCallback(pass.get<graph::PassExecute>()->handle);
  ASSERT_NE(callback, nullptr);

  ThreeMeshlets mesh;
  OpenFrame();
  Place(0, 5, 103.0);  // its mesh is never built: left out
  Place(2, 0, 101.0);
  rt->BuildMeshBlas(mesh.Data(false), 0, 0);
  const RayTracingGeometry g = rt->BuildGeometry({3, 1, "cloth"});
  const double at[3] = {110, 0, 0};
  rt->UpdateGeometry(g.geometry, 3, 1, at);
  marks.clear();
  (*callback)(graph::PassContext{frame.get(), nullptr});
  const std::vector<std::string> builds = Builds(*frame);
  ASSERT_EQ(builds.size(), 3u);
  EXPECT_EQ(builds[2], "TLAS 2: mesh BLAS cloth BLAS");  // after the BLAS builds it reads
  const auto& traced = rt->Tlas()->Instances();
  ASSERT_EQ(traced.size(), 2u);
  EXPECT_EQ(traced[0].instance_id, 2u);
  EXPECT_EQ(traced[0].transform[3], 1.0f);
  EXPECT_EQ(traced[1].instance_id, kInstances + 0);
  EXPECT_EQ(traced[1].transform[3], 10.0f);
  EXPECT_EQ(marks, std::vector<std::string>{"scene TLAS"});

  // The mesh goes: one empty build over the placeholder instance, then nothing.
  instances->RemoveMesh(0);
  rt->SetInstancesEnabled(false);  // and instances off: the geometry drops out too
  (*callback)(graph::PassContext{frame.get(), nullptr});
  (*callback)(graph::PassContext{frame.get(), nullptr});
  EXPECT_EQ(Builds(*frame).back(), "TLAS 1:");
  EXPECT_EQ(Builds(*frame).size(), 4u);
  EXPECT_FALSE(rt->GeometryPlacements()[0].active);
  (*callback)(graph::PassContext{});  // no list: nothing
  EXPECT_EQ(log.errors, std::vector<std::string>{});
}

}  // namespace
}  // namespace kemlin::render
