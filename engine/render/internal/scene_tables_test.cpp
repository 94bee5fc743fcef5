#include "engine/render/internal/scene_tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <vector>

#include "engine/render/internal/gpu_resources.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

TEST(SceneTables, FreeingAMeshReachesInstancesAssembliesAndRayTracing) {
  auto device = krhi::CreateRecordingDevice();
  GpuResourcesDesc desc;
  desc.device = device.get();
  GpuResources r(desc);
  Settings settings;
  settings.meshlet_capacity = 8;
  settings.vertex_capacity = 16;
  settings.instance_capacity = 4;
  settings.extra_instance_capacity = 4;
  settings.static_task_capacity = 16;
  settings.dynamic_task_capacity = 16;
  settings.max_assemblies = 2;
  settings.max_assembly_parts = 4;
  settings.max_assembly_instances = 2;
  const SceneLayout layout = PlanSceneLayout(settings);
  ASSERT_TRUE(layout.assemblies);
  SceneTableBuffers buffers;
  std::vector<std::uint32_t> handles;
  for (const SceneBufferSpec& spec : SceneBufferSpecs(layout, true))
    handles.push_back(r.CreateSceneBuffer(spec.count, spec.stride, spec.name, spec.writable, spec.build_input));
  // Creation order: meshlets, lods, vertex indices, triangles, vertices, instances,
  // attributes, meshlet materials, instance materials, fades, tasks.
  buffers.geometry = {handles[0], handles[1], handles[2], handles[3], handles[4], handles[6], handles[7]};
  buffers.instances = {handles[5], handles[8], handles[9], handles[10],
                       r.CreateSceneBuffer(4, 32, "instance cull", false, false),
                       r.CreateSceneBuffer(4, 4, "instance visibility", true, false)};
  buffers.assemblies = {r.CreateSceneBuffer(2, 48, "assemblies", false, false),
                        r.CreateSceneBuffer(4, 64, "assembly parts", false, false),
                        r.CreateSceneBuffer(2, 64, "assembly instances", false, false)};
  buffers.rt_instances = r.CreateSceneBuffer(12, 48, "rt instances", false, false);
  std::vector<WorldSphere> invalidated;
  SceneTables tables(r, layout, buffers, [&](const WorldSphere& s) { invalidated.push_back(s); });
  ASSERT_NE(tables.RayTracing(), nullptr);

  const MeshRange streamed = tables.Geometry().AllocateMeshlets(2);
  InstanceDesc place;
  place.material = 3;
  const std::uint32_t id = tables.Instances().AddInstance(streamed, place);
  ASSERT_EQ(id, 1u);
  EXPECT_EQ(tables.RayTracing()->Instances().at(0).material_base, 3u);
  tables.RayTracing()->LinkMesh(streamed.first_meshlet, RtMeshBuffers{});
  EXPECT_EQ(tables.RayTracing()->Instances()[0].mesh_slot, 0);

  Meshlet real;
  real.words[1] = std::bit_cast<std::uint32_t>(2.0f);
  real.words[3] = std::bit_cast<std::uint32_t>(1.0f);
  const std::vector<Meshlet> meshlets{real, real};
  tables.UpdateMeshletBounds(streamed, meshlets, {});
  EXPECT_EQ(tables.Instances().CullMirror()[0].streamed, 1u);
  EXPECT_FLOAT_EQ(tables.Instances().CullMirror()[0].center.y, 2.0f);

  const AssemblyPartDesc part{streamed.first_meshlet, 2};
  const std::uint32_t assembly = tables.Assemblies().Create(AssemblyDesc{&part, 1});
  ASSERT_NE(assembly, 0u);
  ASSERT_NE(tables.Assemblies().AddInstance(assembly, AssemblyTransform{}), 0u);

  invalidated.clear();
  tables.FreeMesh(streamed);
  EXPECT_FALSE(tables.Instances().Live(id));
  EXPECT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(tables.Assemblies().LiveInstances(), 0u);
  EXPECT_EQ(tables.Assemblies().AddInstance(assembly, AssemblyTransform{}), 0u);
  EXPECT_EQ(tables.RayTracing()->MeshSlot(streamed.first_meshlet), -1);
  EXPECT_EQ(tables.RayTracing()->Instances()[0].mesh_slot, -1);
  EXPECT_EQ(tables.Geometry().Occupancy()[0].used, 0u);
}

}  // namespace
}  // namespace kemlin::render
