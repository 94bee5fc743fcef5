#include "engine/render/internal/pass_registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/ecs/api/traits.h"
#include "engine/render/api/profiler.h"
#include "engine/render/api/screen_census.h"
#include "engine/render/api/services.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/render_graph.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render {
namespace {

std::uint32_t List(std::initializer_list<const char*> names) {
  std::vector<graph::ResourceAccess> entries;
  for (const char* name : names) entries.push_back({name, 0x40, 0});
  return graph::ResourceLists::Intern(entries);
}

std::vector<std::string> Names(std::uint32_t list) {
  std::vector<std::string> names;
  for (const graph::ResourceAccess& e : graph::ResourceLists::Entries(list))
    names.emplace_back(e.name);
  return names;
}

int g_imports = 0;
ShaderLibrary* g_seen_shaders = nullptr;
bool g_declare_lighting = true;
void CountingImport(kecs::world& world, ShaderLibrary* shaders) {
  ++g_imports;
  g_seen_shaders = shaders;
  // A stand-in of the frame-lighting module: its pass reads what lighting shaders read.
  if (g_declare_lighting)
    world.entity("FrameLighting").set(graph::Reads{List({"first", "second", "third"})});
}
[[maybe_unused]] const bool kImportAdded = AddCorePassImport(&CountingImport);

TEST(MergeLightingReads, AppendsWhatMaterialResolveLacks) {
  EXPECT_EQ(
      Names(MergeLightingReads(List({"third", "fourth"}), List({"first", "second", "third"}))),
      (std::vector<std::string>{"third", "fourth", "first", "second"}));
  const std::uint32_t own = List({"a", "b"});
  EXPECT_EQ(MergeLightingReads(own, List({"b", "a"})), own);
  EXPECT_EQ(MergeLightingReads(own, 0), own);
  EXPECT_EQ(Names(MergeLightingReads(0, List({"x"}))), std::vector<std::string>{"x"});
}

class PassRegistrationTest : public ::testing::Test {
 protected:
  PassRegistrationTest() {
    g_imports = 0;
    g_declare_lighting = true;
    registration.renderer = reinterpret_cast<Renderer*>(&renderer_stand_in);
    registration.shaders = reinterpret_cast<ShaderLibrary*>(&shaders_stand_in);
    registration.display.hdr10 = true;
    registration.display.peak_nits = 1000.0f;
    registration.register_scene_pass = [&](kecs::world& w) {
      order.emplace_back("scene");
      w.entity("MaterialResolve").set(graph::Reads{List({"third", "fourth"})});
    };
    registration.register_lighting_passes = [&](kecs::world&) { order.emplace_back("lighting"); };
    registration.create_scene_tlas_pass = [&](kecs::world&) { order.emplace_back("tlas"); };
  }
  int renderer_stand_in = 0;
  int shaders_stand_in = 0;
  PassRegistration registration;
  std::vector<std::string> order;
};

TEST_F(PassRegistrationTest, RegistersPassesSingletonsAndMergesLightingReads) {
  kecs::world world;
  RegisterPasses(world, registration);
  EXPECT_EQ(order, (std::vector<std::string>{"scene", "lighting", "tlas"}));
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<FrameTimes>()).local);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<ScreenCensus>()).local);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<Service>()).derived);
  EXPECT_TRUE(world.lookup("::SceneClear").is_valid());
  ASSERT_NE(world.get<DisplayOutput>(), nullptr);
  EXPECT_TRUE(world.get<DisplayOutput>()->hdr10);
  EXPECT_EQ(world.get<DisplayOutput>()->peak_nits, 1000.0f);
  ASSERT_NE(world.get<Service>(), nullptr);
  EXPECT_EQ(world.get<Service>()->renderer, registration.renderer);
  EXPECT_EQ(g_imports, 1);
  EXPECT_EQ(g_seen_shaders, registration.shaders);
  const kecs::entity material = world.lookup("::MaterialResolve");
  EXPECT_EQ(Names(material.get<graph::Reads>()->list),
            (std::vector<std::string>{"third", "fourth", "first", "second"}));
}

TEST_F(PassRegistrationTest, WithoutFrameLightingOrRendererNothingMerges) {
  kecs::world world;
  registration.renderer = nullptr;  // core passes wait for the renderer pointer
  RegisterPasses(world, registration);
  EXPECT_EQ(g_imports, 0);
  EXPECT_EQ(world.get<Service>(), nullptr);
  EXPECT_EQ(Names(world.lookup("::MaterialResolve").get<graph::Reads>()->list),
            (std::vector<std::string>{"third", "fourth"}));
}

TEST_F(PassRegistrationTest, WithoutAFrameLightingPassTheReadsStay) {
  kecs::world world;
  g_declare_lighting = false;
  RegisterPasses(world, registration);
  EXPECT_EQ(g_imports, 1);
  EXPECT_FALSE(world.lookup("::FrameLighting").is_valid());
  EXPECT_EQ(Names(world.lookup("::MaterialResolve").get<graph::Reads>()->list),
            (std::vector<std::string>{"third", "fourth"}));
}

TEST_F(PassRegistrationTest, AWorldsOwnServiceIsKept) {
  kecs::world world;
  int other = 0;
  world.set(Service{reinterpret_cast<Renderer*>(&other)});
  RegisterCorePasses(world, registration);
  EXPECT_EQ(world.get<Service>()->renderer, reinterpret_cast<Renderer*>(&other));
  EXPECT_EQ(g_imports, 1);
}

TEST(PublishFrameInputs, ImportsTheLightingBuffersAndSetsTheCamera) {
  auto device = krhi::CreateRecordingDevice();
  krhi::BufferDesc desc;
  desc.byte_size = 512;
  const krhi::BufferHandle lighting = device->CreateBuffer(desc);
  const krhi::BufferHandle sky = device->CreateBuffer(desc);
  graph::RenderGraph graph;
  kecs::world world;
  const float hi[3] = {100000.125f, 1.0f, 2.0f};
  const float lo[3] = {-0.125f, 0.5f, 0.0f};
  PublishFrameInputs(graph, world, lighting, sky, CameraFromSplit(hi, lo));
  ASSERT_NE(world.get<FrameCamera>(), nullptr);
  EXPECT_EQ(world.get<FrameCamera>()->x, 100000.0);
  EXPECT_EQ(world.get<FrameCamera>()->y, 1.5);
  EXPECT_EQ(world.get<FrameCamera>()->z, 2.0);
  // The graph holds a reference to each buffer for the frame.
  EXPECT_GT(lighting.use_count(), 1);
  EXPECT_GT(sky.use_count(), 1);
}

TEST(CameraFromSplit, AddsTheHalvesInDoublePrecision) {
  // 100000.123456 splits into 100000.125 and about -0.001544; the sum comes back in f64.
  const double x = 100000.123456;
  const float hi[3] = {static_cast<float>(x), -2.0f, 0.0f};
  const float lo[3] = {static_cast<float>(x - static_cast<double>(hi[0])), 0.5f, 0.25f};
  EXPECT_EQ(hi[0], 100000.125f);
  EXPECT_NEAR(lo[0], -0.001544f, 1e-6f);
  const FrameCamera camera = CameraFromSplit(hi, lo);
  EXPECT_NEAR(camera.x, x, 1e-9);
  EXPECT_EQ(camera.y, -1.5);
  EXPECT_EQ(camera.z, 0.25);
}

}  // namespace
}  // namespace kemlin::render
