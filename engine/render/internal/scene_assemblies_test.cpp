#include "engine/render/internal/scene_assemblies.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/render/internal/gpu_resources.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

// Two meshes of origin radius 1 (a unit meshlet at the origin) and 2 (at x = 1), two
// assembly slots, four part records, two instance slots.
struct Fixture {
  Fixture() {
    device = krhi::CreateRecordingDevice();
    GpuResourcesDesc desc;
    desc.device = device.get();
    resources = std::make_unique<GpuResources>(desc);
    GpuResources& r = *resources;
    const SceneGeometryBuffers geometry_buffers{r.CreateSceneBuffer(8, 48, "meshlets", true, false),
                                                r.CreateSceneBuffer(8, 48, "meshlet lods", true, false),
                                                r.CreateSceneBuffer(8 * 64, 4, "meshlet vertex indices", false, false),
                                                r.CreateSceneBuffer(8 * 124, 4, "meshlet triangles", false, false),
                                                r.CreateSceneBuffer(16, 16, "mesh vertices", true, false),
                                                r.CreateSceneBuffer(16, 8, "mesh vertex attributes", false, false),
                                                r.CreateSceneBuffer(8, 4, "meshlet materials", false, false)};
    geometry = std::make_unique<SceneGeometry>(r, 8, 16, geometry_buffers);
    Meshlet m;
    m.words[3] = std::bit_cast<std::uint32_t>(1.0f);
    geometry->ComputeMeshBounds(std::span<const Meshlet>(&m, 1), 0, 0.0f);
    m.words[0] = std::bit_cast<std::uint32_t>(1.0f);
    geometry->ComputeMeshBounds(std::span<const Meshlet>(&m, 1), 4, 0.0f);
    buffers = {r.CreateSceneBuffer(2, 48, "assemblies", false, false),
               r.CreateSceneBuffer(4, 64, "assembly parts", false, false),
               r.CreateSceneBuffer(2, 64, "assembly instances", false, false)};
    assemblies = std::make_unique<SceneAssemblies>(r, *geometry, 2, 4, 2, buffers);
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
  std::unique_ptr<GpuResources> resources;
  std::unique_ptr<SceneGeometry> geometry;
  SceneAssemblyBuffers buffers;
  std::unique_ptr<SceneAssemblies> assemblies;
};

AssemblyPartDesc Part(std::uint32_t first, std::uint32_t count, float x, float scale = 1.0f) {
  AssemblyPartDesc part;
  part.first_meshlet = first;
  part.meshlet_count = count;
  part.position[0] = x;
  part.scale = scale;
  return part;
}

TEST(SceneAssemblies, PartsAndProxyMakeTheSphereAndRefusalsTakeNothing) {
  Fixture f;
  const std::vector<AssemblyPartDesc> parts{Part(0, 1, -3.0f), Part(4, 1, 3.0f, 0.5f)};
  AssemblyDesc desc{parts.data(), parts.size()};
  const std::uint32_t a = f.assemblies->Create(desc);
  EXPECT_EQ(a, 1u);
  const auto gpu = f.Read<AssemblyGpu>(f.buffers.assemblies);
  // Parts: x -3 radius 1, x 3 radius 2 x 0.5 = 1: box -4..4, centre 0, radius 4.
  EXPECT_FLOAT_EQ(gpu[0].center.x, 0.0f);
  EXPECT_FLOAT_EQ(gpu[0].radius, 4.0f);
  EXPECT_EQ(gpu[0].part_count, 2u);
  const auto gpu_parts = f.Read<AssemblyPartGpu>(f.buffers.parts);
  EXPECT_FLOAT_EQ(gpu_parts[1].radius, 1.0f);
  EXPECT_EQ(gpu_parts[1].first_meshlet, 4u);

  // A part without meshlets: refused, no part records taken.
  const std::vector<AssemblyPartDesc> broken{Part(0, 1, 0.0f), Part(4, 0, 0.0f)};
  EXPECT_EQ(f.assemblies->Create(AssemblyDesc{broken.data(), broken.size()}), 0u);
  EXPECT_EQ(f.assemblies->Create(AssemblyDesc{}), 0u);
  EXPECT_EQ(f.assemblies->Parts().Used(), 2u);

  // Only a proxy: no parts, a sphere on the origin with the proxy's radius.
  AssemblyDesc proxy;
  proxy.proxy_first_meshlet = 4;
  proxy.proxy_meshlet_count = 1;
  const std::uint32_t b = f.assemblies->Create(proxy);
  EXPECT_EQ(b, 2u);
  const auto both = f.Read<AssemblyGpu>(f.buffers.assemblies);
  EXPECT_EQ(both[1].part_count, 0u);
  EXPECT_EQ(both[1].first_part, 0u);
  EXPECT_FLOAT_EQ(both[1].radius, 2.0f);
  EXPECT_FLOAT_EQ(both[1].center.x, 0.0f);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(f.assemblies->Create(proxy), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "render: max_assemblies reached\n");
  f.assemblies->Destroy(a);
  EXPECT_EQ(f.assemblies->Parts().Used(), 0u);
  EXPECT_EQ(f.assemblies->Create(proxy), (1u << 20) | 1u);  // the freed slot, generation 1
  f.assemblies->Destroy(a);  // stale: nothing
  EXPECT_EQ(f.assemblies->Create(proxy), 0u);
}

TEST(SceneAssemblies, InstancesGoStaleWithTheirAssembly) {
  Fixture f;
  AssemblyDesc proxy;
  proxy.proxy_first_meshlet = 0;
  proxy.proxy_meshlet_count = 1;
  const std::uint32_t a = f.assemblies->Create(proxy);
  AssemblyTransform t;
  t.position[0] = 1000000.3;
  t.material_base = 5;
  const std::uint32_t i = f.assemblies->AddInstance(a, t);
  const std::uint32_t j = f.assemblies->AddInstance(a, t);
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(j, 2u);
  EXPECT_EQ(f.assemblies->AddInstance(a, t), 0u);  // no slot left
  EXPECT_EQ(f.assemblies->AddInstance(0, t), 0u);
  auto gpu = f.Read<AssemblyInstanceGpu>(f.buffers.instances);
  EXPECT_EQ(gpu[0].position_hi.x, 1000000.3125f);
  EXPECT_NEAR(gpu[0].position_lo.x, -0.0125f, 1e-6f);
  EXPECT_EQ(gpu[0].assembly, 0u);
  EXPECT_EQ(gpu[0].material_base, 5u);
  EXPECT_EQ(f.assemblies->LiveInstances(), 2u);

  f.assemblies->Destroy(a);
  EXPECT_EQ(f.assemblies->LiveInstances(), 0u);
  EXPECT_EQ(f.assemblies->InstanceHighWater(), 2u);
  gpu = f.Read<AssemblyInstanceGpu>(f.buffers.instances);
  EXPECT_EQ(gpu[1].assembly, kNoAssembly);
  EXPECT_EQ(gpu[1].scale, 1.0f);
  t.position[0] = 7.0;
  f.assemblies->MoveInstance(i, t);
  f.assemblies->RemoveInstance(j);
  EXPECT_EQ(f.assemblies->LiveInstances(), 0u);
  gpu = f.Read<AssemblyInstanceGpu>(f.buffers.instances);
  EXPECT_EQ(gpu[0].position_hi.x, 0.0f);

  // Removing a mesh destroys the assemblies that use it.
  const std::uint32_t b = f.assemblies->Create(proxy);
  const std::uint32_t k = f.assemblies->AddInstance(b, t);
  ASSERT_NE(k, 0u);
  f.assemblies->DestroyUsing(4);
  EXPECT_EQ(f.assemblies->LiveInstances(), 1u);
  f.assemblies->DestroyUsing(0);
  EXPECT_EQ(f.assemblies->LiveInstances(), 0u);
  EXPECT_EQ(f.assemblies->AddInstance(b, t), 0u);
}

TEST(SceneAssemblies, WithoutBuffersEveryCreateIsRefused) {
  Fixture f;
  SceneAssemblies off(*f.resources, *f.geometry, 2, 4, 2, SceneAssemblyBuffers{});
  AssemblyDesc proxy;
  proxy.proxy_meshlet_count = 1;
  EXPECT_EQ(off.Create(proxy), 0u);
}

}  // namespace
}  // namespace kemlin::render
