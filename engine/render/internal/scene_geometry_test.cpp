#include "engine/render/internal/scene_geometry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/render/internal/gpu_resources.h"
#include "engine/render/internal/scene_instances.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"
#include "engine/render/api/pack_half.h"

namespace kemlin::render {
namespace {

// A small scene over the recording device: 8 meshlets, 64 vertices, 3 instances, 6 tasks.
struct Scene {
  explicit Scene(std::uint32_t meshlets = 8, std::uint32_t vertices = 64, std::uint32_t instances = 3,
                 std::uint32_t tasks = 6) {
    device = krhi::CreateRecordingDevice();
    krhi::BindingLayoutDesc layout_desc;
    layout_desc.max_descriptors = 256;
    layout = device->CreateBindingLayout(layout_desc);
    table = device->CreateDescriptorTable(layout);
    GpuResourcesDesc desc;
    desc.device = device.get();
    desc.table = table;
    desc.descriptor_capacity = 256;
    desc.device_lost = &lost;
    resources = std::make_unique<GpuResources>(desc);
    GpuResources& r = *resources;
    geometry_buffers = {r.CreateSceneBuffer(meshlets, 48, "meshlets", true, false),
                        r.CreateSceneBuffer(meshlets, 48, "meshlet lods", true, false),
                        r.CreateSceneBuffer(meshlets * 64, 4, "meshlet vertex indices", false, false),
                        r.CreateSceneBuffer(meshlets * 124, 4, "meshlet triangles", false, false),
                        r.CreateSceneBuffer(vertices, 16, "mesh vertices", true, false),
                        r.CreateSceneBuffer(vertices, 8, "mesh vertex attributes", false, false),
                        r.CreateSceneBuffer(meshlets, 4, "meshlet materials", false, false)};
    instance_buffers = {r.CreateSceneBuffer(instances, 48, "instances", false, false),
                        r.CreateSceneBuffer(instances, 4, "instance materials", false, false),
                        r.CreateSceneBuffer(instances, 16, "instance fades", false, false),
                        r.CreateSceneBuffer(tasks, 8, "meshlet tasks", false, false),
                        r.CreateSceneBuffer(instances, 32, "instance cull", false, false),
                        r.CreateSceneBuffer(instances, 4, "instance visibility", true, false)};
    geometry = std::make_unique<SceneGeometry>(r, meshlets, vertices, geometry_buffers);
    SceneInstanceHooks hooks;
    hooks.invalidate = [this](const WorldSphere& s) { invalidated.push_back(s); };
    hooks.mesh_freed = [this](MeshRange m) { freed_meshes.push_back(m); };
    scene = std::make_unique<SceneInstances>(r, *geometry, instances, tasks, instance_buffers, hooks);
  }
  template <class T>
  std::vector<T> Read(std::uint32_t buffer) {
    resources->WaitGpuIdle(false);
    const auto bytes = device->BufferContents(resources->Buffer(buffer));
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }

  std::shared_ptr<krhi::RecordingDevice> device;
  krhi::BindingLayoutHandle layout;
  krhi::DescriptorTableHandle table;
  std::atomic<bool> lost{false};
  std::unique_ptr<GpuResources> resources;
  SceneGeometryBuffers geometry_buffers;
  SceneInstanceBuffers instance_buffers;
  std::unique_ptr<SceneGeometry> geometry;
  std::unique_ptr<SceneInstances> scene;
  std::vector<WorldSphere> invalidated;
  std::vector<MeshRange> freed_meshes;
};

Meshlet MakeMeshlet(float x, float y, float z, float radius, std::uint32_t vertex_offset,
                    std::uint32_t triangle_offset) {
  Meshlet m;
  m.words[0] = std::bit_cast<std::uint32_t>(x);
  m.words[1] = std::bit_cast<std::uint32_t>(y);
  m.words[2] = std::bit_cast<std::uint32_t>(z);
  m.words[3] = std::bit_cast<std::uint32_t>(radius);
  m.words[8] = vertex_offset;
  m.words[9] = triangle_offset;
  return m;
}

// Two meshlets of 3 vertex indices and 1 triangle each over 4 vertices.
struct TwoMeshlets {
  std::vector<Meshlet> meshlets{MakeMeshlet(1, 0, 0, 1, 0, 0), MakeMeshlet(-3, 0, 0, 1, 3, 1)};
  std::vector<std::uint32_t> indices{0, 1, 2, 1, 2, 3};
  std::vector<std::uint32_t> triangles{0x00020100u, 0x00020100u};
  std::vector<MeshVertex> vertices = std::vector<MeshVertex>(4);
  MeshData Data() const { return {meshlets, indices, triangles, vertices, {}, {}, {}}; }
};

TEST(PartRangeAllocator, FirstFitMergesOnBothSidesAndRefusesWhatIsNotInUse) {
  PartRangeAllocator a(10);
  EXPECT_EQ(a.Allocate(0), 0);
  EXPECT_EQ(a.Used(), 0u);
  EXPECT_EQ(a.Allocate(3), 0);
  EXPECT_EQ(a.Allocate(3), 3);
  EXPECT_EQ(a.Allocate(3), 6);
  EXPECT_EQ(a.Allocate(2), -1);
  EXPECT_EQ(a.Allocate(1), 9);
  a.Free(0, 3);
  a.Free(6, 3);
  EXPECT_EQ(a.Allocate(4), -1);  // two runs of 3, none of 4
  EXPECT_EQ(a.Allocate(2), 0);   // the lowest run that fits
  a.Free(0, 2);
  a.Free(3, 3);  // joins [0, 3) and [6, 9)
  EXPECT_EQ(a.FreeRuns(), 1u);
  EXPECT_EQ(a.Used(), 1u);
  EXPECT_EQ(a.Allocate(9), 0);

  // Freeing nothing, the start -1, a range already free or past the end changes nothing.
  PartRangeAllocator b(8);
  ASSERT_EQ(b.Allocate(4), 0);
  b.Free(-1, 4);
  b.Free(0, 0);
  b.Free(2, 4);  // half of it is free
  b.Free(6, 4);  // past the capacity
  EXPECT_EQ(b.Used(), 4u);
  b.Free(0, 4);
  b.Free(0, 4);
  EXPECT_EQ(b.Used(), 0u);
  EXPECT_EQ(b.Allocate(8), 0);
}

TEST(SceneGeometry, UploadOffsetsTheMeshIntoThePoolsAndDrawsEveryMeshletWithoutLods) {
  Scene s;
  TwoMeshlets first;
  TwoMeshlets second;
  const MeshRange a = s.geometry->UploadMesh(first.Data());
  const MeshRange b = s.geometry->UploadMesh(second.Data());
  EXPECT_EQ(a, (MeshRange{0, 2, 0}));
  EXPECT_EQ(b, (MeshRange{2, 2, 4}));

  const auto meshlets = s.Read<Meshlet>(s.geometry_buffers.meshlets);
  EXPECT_EQ(meshlets[3].words[8], 3u + 6u);  // own offset plus the second mesh's index base
  EXPECT_EQ(meshlets[3].words[9], 1u + 2u);
  const auto indices = s.Read<std::uint32_t>(s.geometry_buffers.vertex_indices);
  EXPECT_EQ(std::vector<std::uint32_t>(indices.begin() + 6, indices.begin() + 12),
            (std::vector<std::uint32_t>{4, 5, 6, 5, 6, 7}));
  const auto lods = s.Read<MeshletLod>(s.geometry_buffers.lods);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lods[i].self_error, -1.0f);
    EXPECT_EQ(lods[i].parent_error, 1.0e30f);
  }

  // Bounds: the box of the spheres is x -4..2, so the centre is x = -1 and the radius 3.
  const MeshBounds* bounds = s.geometry->Bounds(a.first_meshlet);
  ASSERT_NE(bounds, nullptr);
  EXPECT_FLOAT_EQ(bounds->center[0], -1.0f);
  EXPECT_FLOAT_EQ(bounds->radius, 3.0f);
  EXPECT_FLOAT_EQ(s.geometry->OriginRadius(a.first_meshlet), 4.0f);

  const GeometryOccupancyRecord use = s.geometry->Occupancy();
  EXPECT_EQ(use[0].used, 4u);
  EXPECT_EQ(use[0].capacity, 8u);
  EXPECT_EQ(use[1].used, 8u);
  EXPECT_EQ(use[2].used, 4u);
  EXPECT_EQ(use[2].capacity, 8u * 124u);
  EXPECT_EQ(use[3].used, 12u);
}

TEST(SceneGeometry, RefusalsLeaveNothingAllocated) {
  Scene s(8, 64);
  TwoMeshlets mesh;
  const std::vector<MeshletLod> one_lod(1);
  MeshData data = mesh.Data();
  data.lods = one_lod;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.geometry->UploadMesh(data), MeshRange{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "render: MeshData::lods must have one entry per meshlet\n");
  const std::vector<std::uint32_t> one_material(1);
  data = mesh.Data();
  data.meshlet_materials = one_material;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.geometry->UploadMesh(data), MeshRange{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "render: MeshData attributes / meshlet_materials size mismatch\n");
  // Vertices beyond the pool: the payload gives back its index and triangle ranges quietly,
  // the upload gives back its meshlets and reports the capacity.
  TwoMeshlets big;
  big.vertices.resize(65);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.geometry->UploadPayload({big.indices, big.triangles, big.vertices, {}}), GeometryAllocation{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.geometry->UploadMesh(big.Data()), MeshRange{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "render: meshlet scene capacity exceeded\n");
  for (const Occupancy& pool : s.geometry->Occupancy()) EXPECT_EQ(pool.used, 0u);

  // A mesh without meshlets takes nothing and leaves the record of the mesh at meshlet 0.
  ASSERT_EQ(s.geometry->UploadMesh(mesh.Data()), (MeshRange{0, 2, 0}));
  MeshData empty = mesh.Data();
  empty.meshlets = {};
  EXPECT_EQ(s.geometry->UploadMesh(empty), MeshRange{});
  EXPECT_EQ(s.geometry->Occupancy()[1].used, 4u);
  s.geometry->ReleaseMesh({0, 2, 0});
  for (const Occupancy& pool : s.geometry->Occupancy()) EXPECT_EQ(pool.used, 0u);

  const std::vector<MeshVertexAttr> three_attributes(3);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.geometry->UploadPayload({mesh.indices, mesh.triangles, mesh.vertices, three_attributes}),
            GeometryAllocation{});
  EXPECT_EQ(s.geometry->AllocateMeshlets(0), MeshRange{});
  EXPECT_EQ(s.geometry->AllocateMeshlets(9), MeshRange{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "render: GeometryPayload attributes size mismatch\n"
            "render: meshlet scene capacity exceeded\n"
            "render: meshlet scene capacity exceeded\n");
}

TEST(SceneGeometry, StreamedMeshesStartAsPlaceholdersAndWriteWithinTheirRange) {
  Scene s;
  ASSERT_EQ(s.geometry->AllocateMeshlets(1), (MeshRange{0, 1, 0}));
  const MeshRange range = s.geometry->AllocateMeshlets(3);
  ASSERT_EQ(range, (MeshRange{1, 3, 0}));
  auto meshlets = s.Read<Meshlet>(s.geometry_buffers.meshlets);
  EXPECT_EQ(MeshletFields(meshlets[2]).cone_cutoff, 1.0f);
  EXPECT_EQ(meshlets[2].words[0], 0u);
  const auto lods = s.Read<MeshletLod>(s.geometry_buffers.lods);
  EXPECT_EQ(lods[2].self_error, 0.0f);
  EXPECT_EQ(lods[2].parent_error, 0.0f);

  const std::vector<Meshlet> two{MakeMeshlet(5, 0, 0, 1, 7, 7), MakeMeshlet(6, 0, 0, 1, 8, 8)};
  ::testing::internal::CaptureStderr();
  s.geometry->WriteMeshlets(range, 3, {}, {}, {});  // at the end, nothing: accepted
  s.geometry->WriteMeshlets(range, 2, two, {}, {});  // one past the range
  s.geometry->WriteMeshlets(range, 4, {}, {}, {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "render: WriteMeshlets out of range\nrender: WriteMeshlets out of range\n");
  s.geometry->WriteMeshlets(range, 1, two, {}, {});
  meshlets = s.Read<Meshlet>(s.geometry_buffers.meshlets);
  EXPECT_EQ(meshlets[2].words[8], 7u);
  EXPECT_EQ(meshlets[3].words[8], 8u);
  EXPECT_EQ(MeshletFields(meshlets[4]).cone_cutoff, 0.0f);  // outside the range: untouched
}

InstanceDesc At(double x, float scale = 1.0f) {
  InstanceDesc desc;
  desc.position[0] = x;
  desc.scale = scale;
  return desc;
}

TEST(SceneInstances, AddWritesRecordsTasksAndInvalidatesTheSphere) {
  Scene s;
  TwoMeshlets mesh;
  const MeshRange range = s.geometry->UploadMesh(mesh.Data());
  InstanceDesc desc = At(1.0e6 + 0.25, 2.0f);
  desc.material = 9;
  desc.fade_start = 100.0f;
  desc.fade_width = -5.0f;
  EXPECT_EQ(s.scene->AddInstance(range, desc), 1u);
  EXPECT_EQ(s.scene->AddInstance(range, At(5.0)), 2u);
  EXPECT_EQ(s.scene->TaskCount(), 4u);
  EXPECT_TRUE(s.scene->TakeConstantsDirty());
  ASSERT_EQ(s.invalidated.size(), 2u);
  EXPECT_EQ(s.invalidated[0], (WorldSphere{1.0e6 + 0.25, 0, 0, 8.0f}));

  const auto instances = s.Read<InstanceRecord>(s.instance_buffers.instances);
  EXPECT_EQ(static_cast<double>(instances[0].position_hi.x) + instances[0].position_lo.x, 1.0e6 + 0.25);
  EXPECT_EQ(instances[0].scale, 2.0f);
  EXPECT_EQ(s.Read<std::uint32_t>(s.instance_buffers.instance_materials)[0], 9u);
  const auto fades = s.Read<InstanceFade>(s.instance_buffers.instance_fades);
  EXPECT_EQ(fades[0].band, PackHalf2(100.0f, 0.0f));
  EXPECT_EQ(fades[1].band, 0u);
  const auto tasks = s.Read<SceneTask>(s.instance_buffers.tasks);
  EXPECT_EQ(std::vector<SceneTask>(tasks.begin(), tasks.begin() + 4),
            (std::vector<SceneTask>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  const auto cull = s.Read<InstanceCull>(s.instance_buffers.instance_cull);
  EXPECT_EQ(cull[1].first_task, 2u);
  EXPECT_EQ(cull[1].task_count, 2u);
  EXPECT_FLOAT_EQ(cull[1].radius, 3.0f);

  // Full task list (6): a third two-meshlet instance fits, a fourth instance has no slot.
  EXPECT_EQ(s.scene->AddInstance(range, At(9.0)), 3u);
  EXPECT_EQ(s.scene->AddInstance(range, At(9.0)), 0u);
  EXPECT_EQ(s.scene->AddInstance(MeshRange{}, At(9.0)), 0u);
  EXPECT_EQ(s.scene->TaskCount(), 6u);
}

TEST(SceneInstances, RemovalCompactsTasksOnceAndFreedSlotsComeBackLastFirst) {
  Scene s;
  TwoMeshlets mesh;
  const MeshRange range = s.geometry->UploadMesh(mesh.Data());
  ASSERT_EQ(s.scene->AddInstance(range, At(0.0)), 1u);
  ASSERT_EQ(s.scene->AddInstance(range, At(10.0)), 2u);
  s.invalidated.clear();
  (void)s.scene->TakeConstantsDirty();
  const std::vector<std::uint32_t> twice{1, 1, 0, 99};
  s.scene->RemoveInstances(twice);
  EXPECT_EQ(s.invalidated.size(), 1u);
  EXPECT_TRUE(s.scene->TakeConstantsDirty());
  s.scene->RemoveInstance(1);
  EXPECT_FALSE(s.scene->TakeConstantsDirty());  // nothing removed: no second compaction

  EXPECT_EQ(s.scene->Tasks(), (std::vector<SceneTask>{{1, 0}, {1, 1}}));
  const auto cull = s.Read<InstanceCull>(s.instance_buffers.instance_cull);
  EXPECT_EQ(cull[1].first_task, 0u);
  EXPECT_EQ(cull[1].task_count, 2u);
  EXPECT_EQ(cull[0].task_count, 0u);

  EXPECT_EQ(s.scene->AddInstance(range, At(3.0)), 1u);  // the freed slot again
  EXPECT_EQ(s.scene->InstanceSlots(), 2u);
  EXPECT_EQ(s.scene->CullMirror()[0].first_task, 2u);
}

TEST(SceneInstances, UpdatesInvalidateOnlyRealMovesAndFreeingAMeshRemovesItsInstances) {
  Scene s;
  TwoMeshlets mesh;
  TwoMeshlets other;
  const MeshRange range = s.geometry->UploadMesh(mesh.Data());
  const MeshRange kept = s.geometry->UploadMesh(other.Data());
  ASSERT_EQ(s.scene->AddInstance(range, At(0.0)), 1u);
  ASSERT_EQ(s.scene->AddInstance(kept, At(1.0)), 2u);
  ASSERT_EQ(s.scene->AddInstance(range, At(2.0)), 3u);
  s.invalidated.clear();

  InstanceDesc same = At(0.0);
  same.material = 4;
  s.scene->UpdateInstance(1, same);
  EXPECT_TRUE(s.invalidated.empty());
  EXPECT_EQ(s.Read<std::uint32_t>(s.instance_buffers.instance_materials)[0], 4u);
  s.scene->UpdateInstance(1, At(0.0, 2.0f));
  ASSERT_EQ(s.invalidated.size(), 2u);
  EXPECT_EQ(s.invalidated[0].radius, 4.0f);
  EXPECT_EQ(s.invalidated[1].radius, 8.0f);
  s.scene->UpdateInstance(7, At(5.0));  // past the slots: ignored
  EXPECT_EQ(s.invalidated.size(), 2u);

  s.invalidated.clear();
  s.scene->FreeMesh(range);
  EXPECT_EQ(s.invalidated.size(), 2u);
  EXPECT_FALSE(s.scene->Live(1));
  EXPECT_TRUE(s.scene->Live(2));
  EXPECT_FALSE(s.scene->Live(3));
  EXPECT_EQ(s.scene->Tasks(), (std::vector<SceneTask>{{1, 0}, {1, 1}}));
  EXPECT_EQ(s.freed_meshes.size(), 1u);
  EXPECT_EQ(s.geometry->Bounds(range.first_meshlet), nullptr);
  EXPECT_EQ(s.geometry->Occupancy()[0].used, 2u);
  EXPECT_EQ(s.geometry->Occupancy()[1].used, 4u);
}

TEST(SceneInstances, StreamedBoundsReachInstancesPlacedBeforeThem) {
  Scene s;
  const MeshRange range = s.geometry->AllocateMeshlets(2);
  ASSERT_EQ(s.scene->AddInstance(range, At(0.0)), 1u);
  EXPECT_EQ(s.scene->CullMirror()[0].radius, -1.0f);  // no bounds yet
  const std::vector<Meshlet> real{MakeMeshlet(0, 2, 0, 1, 0, 0), MakeMeshlet(0, 4, 0, 1, 0, 0)};
  std::vector<MeshletLod> lods(2);
  lods[0].self_radius = 0.5f;
  ASSERT_TRUE(s.geometry->UpdateMeshletBounds(range, real, lods));
  EXPECT_FALSE(s.geometry->UpdateMeshletBounds(range, {}, lods));
  s.scene->RefreshMeshBounds(range);
  const auto cull = s.Read<InstanceCull>(s.instance_buffers.instance_cull);
  EXPECT_FLOAT_EQ(cull[0].center[1], 3.0f);
  EXPECT_FLOAT_EQ(cull[0].radius, 2.0f);
  EXPECT_EQ(cull[0].bind_lod_radius, 0.5f);
  EXPECT_EQ(cull[0].streamed, 1u);
  EXPECT_EQ(cull[0].task_count, 2u);  // kept
}

TEST(SceneInstances, TheShadowSinkAppendsOnlyWhenTheShadowsModuleRegisteredIt) {
  kecs::world world;
  const auto sink = ShadowInvalidationSink(world);
  sink(WorldSphere{1, 2, 3, 4});
  EXPECT_FALSE(world.has<ShadowInvalidations>());
  world.set(ShadowInvalidations{});
  sink(WorldSphere{1, 2, 3, 4});
  ASSERT_EQ(world.get<ShadowInvalidations>()->spheres.size(), 1u);
  EXPECT_EQ(world.get<ShadowInvalidations>()->spheres[0], (WorldSphere{1, 2, 3, 4}));
}

TEST(SceneVirtualTextures, OnlyRealChangesDirtyTheConstants) {
  SceneVirtualTextures vt;
  VirtualTextureDesc desc;
  desc.rows = 12;
  desc.feedback = 13;
  desc.physical[0] = 40;
  desc.tile_shift = 4;
  desc.frame = 1;
  EXPECT_TRUE(vt.Set(desc, 7, true));
  EXPECT_EQ(vt.FeedbackBuffer(), 7u);
  desc.frame = 2;
  EXPECT_FALSE(vt.Set(desc, 7, true));  // a new frame alone
  EXPECT_EQ(vt.Context().frame, 2u);
  EXPECT_TRUE(vt.Set(desc, 7, false));  // a dead buffer: the blank context
  EXPECT_EQ(vt.Context().tile_shift, 3u);
  EXPECT_EQ(vt.Context().rows, 0u);
  EXPECT_EQ(vt.FeedbackBuffer(), 0u);
  desc.rows = 0;
  EXPECT_FALSE(vt.Set(desc, 7, true));  // no table: blank again, unchanged
}

}  // namespace
}  // namespace kemlin::render
