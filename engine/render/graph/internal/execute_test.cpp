#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/graph_resources.h"
#include "engine/render/graph/api/render_graph.h"
#include "engine/render/graph/api/transient_pool.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::graph {
namespace {

using Names = std::vector<std::string>;

std::uint32_t List(std::initializer_list<const char*> names) {
  std::uint32_t id = 0;
  for (const char* name : names) ResourceLists::Append(id, {name, 0x40, 0});
  return id;
}

std::uint32_t Textures(std::initializer_list<const char*> names) {
  std::vector<TextureCreate> entries;
  for (const char* name : names) {
    TextureCreate t{name, {}, 0x80u, 0};
    t.desc.width = 64;
    t.desc.height = 64;
    t.desc.format = krhi::Format::RGBA16_FLOAT;
    t.desc.is_uav = true;
    entries.push_back(t);
  }
  return TextureLists::Intern(entries);
}

// Each pass callback writes "<pass>: <name>=<object or null> ..." into `log`.
class ExecuteTest : public ::testing::Test {
 protected:
  ExecuteTest() { RegisterComponents(world); }

  kecs::entity Pass(const char* name, std::int16_t order, std::uint32_t reads,
                    std::uint32_t writes, std::uint32_t textures = 0) {
    kecs::entity e = world.entity(name);
    e.set(RenderPass{1, order});
    e.set(Reads{reads});
    e.set(Writes{writes});
    e.set(Creates{textures, 0});
    e.set(PassExecute{AddPassCallback([this, pass = std::string(name)](const PassContext& c) {
      std::string line = pass + ":";
      for (const ResolvedTexture& t : c.resources->textures)
        line += " " + std::string(t.name) + (t.texture != nullptr ? "=object" : "=null");
      for (const ResolvedBuffer& b : c.resources->buffers)
        line += " " + std::string(b.name) + (b.buffer != nullptr ? "=object" : "=null");
      if (c.commandList != nullptr) line += " [list]";
      log.push_back(std::move(line));
    })});
    return e;
  }

  kecs::world world;
  RenderGraph graph;
  Names log;
};

TEST_F(ExecuteTest, RecordsKeptPassesInOrderWithTheirResolvedResources) {
  auto device = krhi::CreateRecordingDevice();
  TransientPool pool(device.get(), {});
  graph.SetTransientPool(&pool);
  krhi::TextureDesc back;
  back.format = krhi::Format::RGBA8_UNORM;
  graph.ImportTexture("Back", device->CreateTexture(back));
  Pass("Geometry", 0, 0, 0, Textures({"GBuffer"}));
  Pass("Unused", 1, 0, 0, Textures({"Nobody"}));
  Pass("Compose", 2, List({"GBuffer"}), List({"Back"}));
  graph.Build(world, 0, 0);
  graph.Execute(nullptr, nullptr);
  EXPECT_EQ(log, (Names{"Geometry: GBuffer=object", "Compose: GBuffer=object Back=object"}));
  EXPECT_FALSE(graph.OrderChanged());

  // An import lasts one execution: without binding it again the next build leaves the pass out.
  log.clear();
  const BuildReport& report = graph.Build(world, 0, 0);
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].first, "Compose");
  graph.Execute(nullptr, nullptr);
  EXPECT_EQ(log, (Names{}));  // Geometry is culled once nothing reads GBuffer
}

TEST_F(ExecuteTest, WithoutAPoolTransientsResolveToNothing) {
  Pass("Geometry", 0, 0, 0, Textures({"GBuffer"}));
  Pass("Compose", 1, List({"GBuffer"}), 0).add<SideEffect>();
  graph.Build(world, 0, 0);
  graph.Execute(nullptr, nullptr);
  graph.Execute(nullptr, nullptr);  // a reused build records again
  EXPECT_EQ(log, (Names{"Geometry: GBuffer=null", "Compose: GBuffer=null",
                        "Geometry: GBuffer=null", "Compose: GBuffer=null"}));
}

TEST_F(ExecuteTest, HooksSurroundEachPassAndAnEmptyCallbackIsSkipped) {
  Pass("A", 0, 0, 0).add<SideEffect>();
  Pass("B", 1, 0, 0).add<SideEffect>().set(PassExecute{AddPassCallback(PassCallback{})});
  PassHooks hooks;
  hooks.beforePass = [&](const std::string& name, std::uint64_t entity, krhi::ICommandList*) {
    log.push_back("before " + name + (entity != 0 ? "" : " without entity"));
  };
  hooks.afterPass = [&](const std::string& name, std::uint64_t, krhi::ICommandList*) {
    log.push_back("after " + name);
  };
  graph.Build(world, 0, 0);
  graph.Execute(nullptr, &hooks);
  EXPECT_EQ(log, (Names{"before A", "A:", "after A", "before B", "after B"}));
}

TEST_F(ExecuteTest, ExecuteBeforeAnyBuildRecordsNothing) {
  Pass("A", 0, 0, 0).add<SideEffect>();
  graph.Execute(nullptr, nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(ExecuteTest, MaxPassesStopsRecordingAndNamesTheLastPass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Pass("A", 0, 0, 0).add<SideEffect>();
  Pass("B", 1, 0, 0).add<SideEffect>();
  Pass("C", 2, 0, 0).add<SideEffect>();
  Pass("D", 3, 0, 0).add<SideEffect>();
  graph.Build(world, 0, 0);
  EXPECT_EXIT(
      {
        setenv("KEMLIN_GRAPH_MAX_PASSES", "3", 1);
        graph.Execute(nullptr, nullptr);
        graph.Execute(nullptr, nullptr);
        std::exit(log == Names{"A:", "B:", "C:", "A:", "B:", "C:"} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "graph: KEMLIN_GRAPH_MAX_PASSES=3: last recorded pass C\n"
      "graph: KEMLIN_GRAPH_MAX_PASSES=3: last recorded pass C\n$");
}

TEST_F(ExecuteTest, SkipPassLeavesOutOnlyTheNamedPass) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Pass("Sky", 0, 0, 0).add<SideEffect>();
  Pass("SkyBox", 1, 0, 0).add<SideEffect>();
  graph.Build(world, 0, 0);
  EXPECT_EXIT(
      {
        setenv("KEMLIN_GRAPH_SKIP_PASS", "Sky", 1);
        graph.Execute(nullptr, nullptr);
        std::exit(log == Names{"SkyBox:"} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kemlin::render::graph
