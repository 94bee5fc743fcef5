#include "engine/render/internal/scene_rt_instances.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/render/internal/gpu_resources.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

TEST(RayTracingInstances, GrowthKeepsHalfAgainWithAFloorOf64) {
  EXPECT_EQ(GrowRtMesh(3, 1, 4194304).vertices, 64u);
  EXPECT_EQ(GrowRtMesh(3, 1, 4194304).triangles, 64u);
  EXPECT_EQ(GrowRtMesh(100, 50, 4194304).vertices, 150u);
  EXPECT_EQ(GrowRtMesh(100, 50, 4194304).triangles, 75u);
  EXPECT_EQ(GrowRtMesh(100, 50, 120).vertices, 120u);  // the scene's vertex capacity caps it
}

TEST(RayTracingInstances, InstancesLinkWhenTheirMeshIsBuiltAndLoseItWhenRemoved) {
  auto device = krhi::CreateRecordingDevice();
  krhi::BindingLayoutDesc layout_desc;
  layout_desc.max_descriptors = 64;
  auto layout = device->CreateBindingLayout(layout_desc);
  auto table = device->CreateDescriptorTable(layout);
  GpuResourcesDesc desc;
  desc.device = device.get();
  desc.table = table;
  desc.descriptor_capacity = 64;
  GpuResources resources(desc);
  const std::uint32_t records = resources.CreateSceneBuffer(4, 48, "rt instances", false, false);
  const std::uint32_t scene_vertices = resources.CreateSceneBuffer(16, 16, "mesh vertices", true, true);
  const std::uint32_t indices = resources.CreateSceneBuffer(6, 4, "rt mesh indices", false, true);
  const std::uint32_t slots = resources.CreateSceneBuffer(2, 4, "rt mesh triangle slots", false, true);
  RayTracingInstances rt(resources, records, scene_vertices);
  const auto read = [&] {
    resources.WaitGpuIdle(false);
    const auto bytes = device->BufferContents(resources.Buffer(records));
    std::vector<RtInstanceRecord> out(bytes.size() / sizeof(RtInstanceRecord));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(RtInstanceRecord));
    return out;
  };

  const double position[3] = {1, 2, 3};
  const float rotation[4] = {0, 0, 0, 1};
  rt.Set(2, 40, position, rotation, 2.0f, 7);  // before its mesh exists
  ASSERT_EQ(rt.Instances().size(), 3u);
  EXPECT_EQ(rt.Instances()[2].mesh_slot, -1);
  EXPECT_EQ(rt.Instances()[0].scale, 1.0f);
  auto gpu = read();
  EXPECT_EQ(gpu[2].material_base, 7u);
  EXPECT_EQ(gpu[2].rotation[3], 1.0f);
  EXPECT_EQ(gpu[2].indices[0], 0u);

  EXPECT_EQ(rt.LinkMesh(40, RtMeshBuffers{0, indices, slots}), 0);
  EXPECT_EQ(rt.Instances()[2].mesh_slot, 0);
  gpu = read();
  EXPECT_EQ(gpu[2].vertices[0], resources.BufferReadIndex(scene_vertices));
  EXPECT_EQ(gpu[2].indices[0], resources.BufferReadIndex(indices));
  EXPECT_NE(gpu[2].indices[0], 0u);
  EXPECT_EQ(gpu[2].triangle_data[0], resources.BufferReadIndex(slots));

  // A cleared instance is not linked again by a rebuild of its old mesh.
  rt.Set(0, 40, position, rotation, 1.0f, 0);
  rt.Clear(0);
  rt.LinkMesh(40, RtMeshBuffers{0, indices, slots});
  EXPECT_EQ(rt.Instances()[0].mesh_slot, -1);

  rt.RemoveMesh(40);
  EXPECT_EQ(rt.Instances()[2].mesh_slot, -1);
  EXPECT_EQ(rt.MeshSlot(40), -1);
  EXPECT_EQ(rt.LinkMesh(41, RtMeshBuffers{0, indices, slots}), 0);  // the freed slot again
}

}  // namespace
}  // namespace kemlin::render
