#include "engine/render/internal/scene_tlas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

krhi::RecordingDeviceDesc RayTracingDevice() {
  krhi::RecordingDeviceDesc desc;
  desc.features[static_cast<std::size_t>(krhi::Feature::RayTracingAccelStruct)] = true;
  return desc;
}

TEST(SceneTlas, TransformRotatesScalesAndCentresOnTheCamera) {
  const float h = std::sqrt(0.5f);  // 90 degrees about z
  const auto m = TlasTransform({0, 0, h, h}, 2.0f, {100000.5, 2.0, -3.0}, {100000.0, 1.0, 1.0});
  const float want[12] = {0, -2, 0, 0.5f, 2, 0, 0, 1.0f, 0, 0, 2, -4.0f};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(m[i], want[i], 1e-6f) << i;
}

class SceneTlasTest : public ::testing::Test {
 protected:
  SceneTlasTest() {
    krhi::AccelStructDesc top;
    top.is_top_level = true;
    top.top_level_max_instances = 16 + 8;
    top.debug_name = "scene TLAS";
    scene_tlas = device->CreateAccelStruct(top);
    list = device->CreateCommandList({});
    list->Open();
    krhi::AccelStructDesc desc;
    desc.debug_name = "placeholder";
    placeholder = device->CreateAccelStruct(desc);
    desc.debug_name = "mesh blas";
    meshes[1].blas = device->CreateAccelStruct(desc);
    meshes[1].built = true;
    meshes[0].blas = device->CreateAccelStruct(desc);  // not built yet
    desc.debug_name = "cpu blas";
    geometries[0].blas = device->CreateAccelStruct(desc);
    geometries[0].position = {5, 0, 0};
  }
  // Each build as "<instances>: <blas names>".
  std::vector<std::string> Builds() const {
    std::vector<std::string> builds;
    for (const krhi::Command& c : device->Commands(*list)) {
      if (c.op != krhi::Op::BuildTlas) continue;
      std::string text = std::to_string(c.values.at(0)) + ":";
      for (std::size_t i = 1; i < c.objects.size(); ++i) text += " " + c.objects[i].name;
      builds.push_back(text);
    }
    return builds;
  }
  void Frame(std::span<const TlasSceneInstance> instances) {
    tlas->Record(*list, {1, 0, 0}, instances, meshes, geometries,
                 [&](std::string_view m) { marks.emplace_back(m); });
  }

  std::shared_ptr<krhi::RecordingDevice> device = krhi::CreateRecordingDevice(RayTracingDevice());
  krhi::AccelStructHandle scene_tlas;
  krhi::CommandListHandle list;
  krhi::AccelStructHandle placeholder;
  std::array<TlasMesh, 2> meshes;
  std::array<TlasCpuGeometry, 1> geometries;
  std::unique_ptr<SceneTlas> tlas;
  std::vector<std::string> marks;
};

TEST_F(SceneTlasTest, BuildsOnlyBuiltInstancesAndOneEmptyBuild) {
  tlas = std::make_unique<SceneTlas>(scene_tlas, 16, placeholder);
  tlas->InitialBuild(*list);
  EXPECT_EQ(Builds(), std::vector<std::string>{"1: placeholder"});

  TlasSceneInstance a, b, c;
  a.mesh_slot = 1;
  a.position = {3, 0, 0};
  b.mesh_slot = 0;   // not built: left out
  c.mesh_slot = -1;  // no mesh
  const TlasSceneInstance some[] = {c, b, a};
  geometries[0].active = true;
  Frame(some);
  ASSERT_EQ(tlas->Instances().size(), 2u);
  EXPECT_EQ(tlas->Instances()[0].instance_id, 2u);
  EXPECT_EQ(tlas->Instances()[0].mask, 0xFF);
  EXPECT_EQ(tlas->Instances()[0].transform[3], 2.0f);  // 3 - 1
  EXPECT_EQ(tlas->Instances()[1].instance_id, 16u);    // capacity + k
  EXPECT_EQ(tlas->Instances()[1].transform[3], 4.0f);

  geometries[0].active = false;
  Frame({});  // everything gone: one empty build over the placeholder
  Frame({});  // and then nothing
  Frame({});
  EXPECT_EQ(Builds(), (std::vector<std::string>{"1: placeholder", "2: mesh blas cpu blas",
                                                "1: placeholder"}));
  EXPECT_EQ(marks, (std::vector<std::string>{"scene TLAS", "scene TLAS"}));
  EXPECT_TRUE(tlas->EmptyLastBuild());
  EXPECT_EQ(device->ErrorCount(), 0u);
}

TEST_F(SceneTlasTest, SwitchingInstancesOffClearsCpuGeometriesOnce) {
  tlas = std::make_unique<SceneTlas>(scene_tlas, 16, placeholder);
  TlasSceneInstance a;
  a.mesh_slot = 1;
  const TlasSceneInstance some[] = {a};
  geometries[0].active = true;
  Frame(some);
  tlas->SetInstancesEnabled(false);
  Frame(some);
  EXPECT_FALSE(geometries[0].active);
  Frame(some);
  EXPECT_EQ(Builds(), (std::vector<std::string>{"2: mesh blas cpu blas", "1: placeholder"}));
  // Instances back on: the scene instance returns; the geometry stays inactive until updated.
  tlas->SetInstancesEnabled(true);
  Frame(some);
  EXPECT_EQ(Builds().back(), "1: mesh blas");
}

}  // namespace
}  // namespace kemlin::render
