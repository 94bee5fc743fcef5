#include "engine/render/graph/api/render_graph.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/graph/api/callbacks.h"
#include "engine/render/graph/api/components.h"
#include "engine/render/graph/api/graph_lists.h"
#include "engine/render/graph/api/graph_resources.h"
#include "libs/krhi/api/frame_graph.h"
#include "libs/kecs/api/kecs.h"
#include "libs/krhi/api/recording.h"

namespace kemlin::render::graph {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

struct Access {
  const char* name;
  std::uint32_t state;
  bool optional = false;
};

std::uint32_t List(std::initializer_list<Access> entries) {
  std::uint32_t id = 0;
  for (const Access& a : entries)
    ResourceLists::Append(id, {a.name, a.state, static_cast<std::uint8_t>(a.optional)});
  return id;
}

std::uint32_t Textures(std::initializer_list<const char*> names, bool render_target = false) {
  std::vector<TextureCreate> entries;
  for (const char* name : names) {
    TextureCreate t{name, {}, render_target ? 0x100u : 0x80u, 0};
    t.desc.is_render_target = render_target;
    t.desc.is_uav = !render_target;
    entries.push_back(t);
  }
  return TextureLists::Intern(entries);
}

class Fixture : public ::testing::Test {
 protected:
  Fixture() { RegisterComponents(world); }

  kecs::entity Pass(const char* name, std::int16_t order, std::uint32_t reads, std::uint32_t writes,
                    std::uint32_t textures = 0) {
    kecs::entity e = world.entity(name);
    e.set(RenderPass{1, order});
    e.set(Reads{reads});
    e.set(Writes{writes});
    e.set(Creates{textures, 0});
    e.set(PassExecute{AddPassCallback([](const PassContext&) {})});
    return e;
  }

  kecs::world world;
  RenderGraph graph;
};

TEST_F(Fixture, SkipReasonsAndCulling) {
  auto device = krhi::CreateRecordingDevice();
  krhi::TextureDesc back_desc;
  back_desc.debug_name = "Back";
  back_desc.format = krhi::Format::RGBA8_UNORM;
  graph.ImportTexture("Back", device->CreateTexture(back_desc));

  Pass("Shadows", 0, 0, 0, Textures({"ShadowMap"}));
  Pass("CloudShadowMap", 1, 0, 0, Textures({"CloudShadow"}));
  Pass("Lighting", 2, List({{"Depth", 0x40}}), List({{"Back", 0x100}}));
  Pass("Geometry", 3, List({{"Back", 0x40}}), 0, Textures({"GBuffer"}));
  Pass("Tonemap", 4, List({{"GBuffer", 0x40}, {"Maybe", 0x40, true}}), List({{"Back", 0x100}}));
  Pass("Ultra", 5, 0, 0).set(MinTier{3});
  Pass("Unused", 6, 0, 0, Textures({"Nobody"}));
  world.entity("NoCallback").set(RenderPass{1, 7});
  PassToggles toggles;
  toggles.cloud_shadows = false;
  world.set(toggles);

  const BuildReport& report = graph.Build(world, 2, 0);
  EXPECT_EQ(report.build, 1u);
  const Pairs skipped{{"CloudShadowMap", "switched off (PassToggles)"},
                      {"Lighting", "missing Depth"},
                      {"Ultra", "tier"}};
  EXPECT_EQ(report.skipped, skipped);
  const Names passes{"Shadows", "Geometry", "Tonemap", "Unused"};
  EXPECT_EQ(report.passes, passes);
  // Nothing reads the shadow map or "Nobody"; Tonemap writes an import and so stays.
  const Names culled{"Shadows", "Unused"};
  EXPECT_EQ(report.culled, culled);
  EXPECT_EQ(report.passSegments.size(), passes.size());
}

TEST_F(Fixture, AnUnchangedWorldReusesTheBuild) {
  auto device = krhi::CreateRecordingDevice();
  krhi::TextureDesc desc;
  desc.width = 64;
  desc.format = krhi::Format::RGBA8_UNORM;
  graph.ImportTexture("Back", device->CreateTexture(desc));
  kecs::entity a = Pass("A", 0, 0, List({{"Back", 0x100}}));
  kecs::entity b = Pass("B", 1, 0, List({{"Back", 0x80}}));
  const BuildReport* first = &graph.Build(world, 1, 0);
  EXPECT_EQ(first->build, 1u);
  EXPECT_TRUE(graph.OrderChanged());
  graph.ClearOrderChanged();
  EXPECT_EQ(&graph.Build(world, 1, 0), first);
  EXPECT_EQ(first->build, 1u);

  // Each change rebuilds once, and then reuses again.
  std::uint64_t expected = 1;
  const auto rebuilt = [&](const char* what) {
    EXPECT_EQ(graph.Build(world, 1, 0).build, ++expected) << what;
    EXPECT_EQ(graph.Build(world, 1, 0).build, expected) << what;
  };
  PassToggles toggles;
  world.set(toggles);
  rebuilt("toggles appear");
  toggles.bloom = false;
  world.set(toggles);
  rebuilt("a toggle");
  EXPECT_EQ(graph.Build(world, 2, 0).build, ++expected);
  EXPECT_EQ(graph.Build(world, 1, 0).build, ++expected);
  desc.width = 128;
  graph.ImportTexture("Back", device->CreateTexture(desc));
  rebuilt("an import's description");
  a.set(Reads{List({{"Back", 0x40}})});
  rebuilt("a declaration");
  EXPECT_FALSE(graph.OrderChanged());

  a.set(RenderPass{1, 2});
  rebuilt("swapped order");
  EXPECT_TRUE(graph.OrderChanged());
  const Names swapped{"B", "A"};
  EXPECT_EQ(graph.Build(world, 1, 0).passes, swapped);
  (void)b;
}

TEST_F(Fixture, CreatedResourcesCarryTheirGraphDescriptions) {
  TextureCreate history{"History", {}, 0x100, 1};
  history.desc.width = history.desc.height = 64;
  history.desc.format = krhi::Format::D32;
  history.desc.is_render_target = true;
  TextureCreate scratch{"Scratch", {}, 0x80, 0};
  scratch.desc.is_uav = true;
  BufferCreate counts{"Counts", {}, 0x80, 1};
  counts.desc.byte_size = 256;
  const std::vector<TextureCreate> textures{history, scratch};
  Pass("Taa", 0, 0, 0, TextureLists::Intern(textures))
      .set(Creates{TextureLists::Intern(textures), BufferLists::Intern(std::vector{counts})})
      .add<SideEffect>();
  graph.Build(world, 0, 0);
  const krhi::FrameGraph& frame = graph.Frame();
  const auto find = [&](std::string_view name) {
    for (std::uint32_t r = 0; r < frame.ResourceCount(); ++r)
      if (frame.ResourceName(r) == name) return r;
    ADD_FAILURE() << name;
    return 0u;
  };
  const auto& h = frame.DescribeResource<detail::GraphTexture>(find("History"));
  EXPECT_EQ(h.persistentName, "History");
  EXPECT_EQ(h.label, "Taa");
  EXPECT_FALSE(h.usedByAsyncCompute);
  EXPECT_EQ(static_cast<std::uint32_t>(h.desc.initial_state), 0x200u);  // a depth target
  EXPECT_TRUE(h.desc.keep_initial_state);
  EXPECT_EQ(frame.ResourceText(find("History")), "64x64 D32");
  const auto& s = frame.DescribeResource<detail::GraphTexture>(find("Scratch"));
  EXPECT_EQ(s.persistentName, "");
  EXPECT_EQ(static_cast<std::uint32_t>(s.desc.initial_state), 0x80u);
  const auto& c = frame.DescribeResource<detail::GraphBuffer>(find("Counts"));
  EXPECT_EQ(c.persistentName, "Counts");
  EXPECT_EQ(static_cast<std::uint32_t>(c.desc.initial_state), 0x60u);  // no UAVs: sampled
  EXPECT_EQ(frame.ResourceText(find("Counts")), "256 B");
  // The creator writes each of its resources in place with the creation's state.
  ASSERT_EQ(frame.Writes(0).size(), 3u);
  EXPECT_EQ(frame.Writes(0)[0].state, 0x100u);
  EXPECT_EQ(frame.Writes(0)[1].state, 0x80u);
  EXPECT_EQ(frame.ResourceName(frame.ResourceOf(frame.Writes(0)[2].node)), "Counts");
}

TEST_F(Fixture, WritesGoToThePreviousResourceAndStateZeroAsksNone) {
  // "T" comes from Make; Remake writes that T (keeping Make) and then creates its own T,
  // which Use reads.
  Pass("Make", 0, 0, 0, Textures({"T"}));
  std::vector<TextureCreate> again{{"T", {}, 0, 0}};
  Pass("Remake", 1, List({{"T", 0}}), List({{"T", 0x80}}), TextureLists::Intern(again));
  Pass("Use", 2, List({{"T", 0x40}}), 0).add<SideEffect>();
  const BuildReport& report = graph.Build(world, 0, 0);
  EXPECT_EQ(report.passes, (Names{"Make", "Remake", "Use"}));
  EXPECT_TRUE(report.culled.empty());
  const krhi::FrameGraph& frame = graph.Frame();
  ASSERT_EQ(frame.Reads(1).size(), 1u);
  EXPECT_EQ(frame.Reads(1)[0].state, krhi::FrameGraph::kNoState);
  ASSERT_EQ(frame.Writes(1).size(), 2u);
  EXPECT_EQ(frame.Writes(1)[0].state, 0x80u);
  EXPECT_EQ(frame.Writes(1)[1].state, krhi::FrameGraph::kNoState);
  // Use reads Remake's own T, a resource apart from Make's.
  const auto made = frame.ResourceOf(frame.Writes(0)[0].node);
  const auto remade = frame.ResourceOf(frame.Writes(1)[1].node);
  EXPECT_NE(made, remade);
  EXPECT_EQ(frame.ResourceOf(frame.Reads(2)[0].node), remade);
}

TEST_F(Fixture, AsyncPassesKeptOnGraphics) {
  Pass("Producer", 0, 0, 0, Textures({"Rt"}, true)).add<SideEffect>();
  Pass("AsyncRt", 1, List({{"Rt", 0x100}}), 0).add<AsyncCompute>();
  Pass("AsyncPixel", 2, List({{"Rt", 0x20}}), 0).add<AsyncCompute>();
  Pass("AsyncFine", 3, List({{"Rt", 0x60}}), 0).add<AsyncCompute>();
  Pass("AsyncState", 4, List({{"Rt", 0x4}}), 0).add<AsyncCompute>();
  const BuildReport& report = graph.Build(world, 0, 1);
  const Pairs on_graphics{{"AsyncRt", "RenderTarget Rt"},
                          {"AsyncPixel", "pixel-shader read Rt"},
                          {"AsyncState", "state 0x4 Rt"}};
  EXPECT_EQ(report.onGraphics, on_graphics);

  // The toggle keeps every pass on graphics without a report.
  PassToggles toggles;
  toggles.async_compute = false;
  world.set(toggles);
  EXPECT_TRUE(graph.Build(world, 0, 1).onGraphics.empty());
}

TEST_F(Fixture, QueuePlanAndSegmentsInTheReport) {
  Pass("G0", 0, 0, 0, Textures({"T0"})).add<SideEffect>();
  Pass("A1", 1, List({{"T0", 0x40}}), 0, Textures({"T1"})).add<AsyncCompute>();
  Pass("G2", 2, 0, 0, Textures({"T2"})).add<SideEffect>();
  Pass("G3", 3, List({{"T1", 0x40}}), 0).add<SideEffect>();
  const BuildReport& report = graph.Build(world, 0, 1);
  EXPECT_TRUE(report.onGraphics.empty());
  EXPECT_EQ(report.async, (std::vector<std::uint8_t>{0, 1, 0, 0}));
  const std::vector<std::pair<std::string, std::uint8_t>> waits{{"A1", 1}, {"G3", 0}};
  EXPECT_EQ(report.queueWaits, waits);
  EXPECT_EQ(report.passSegments, (std::vector<std::int32_t>{0, 1, 2, 3}));
}

TEST_F(Fixture, TwentyPassesMakeThreeSegmentsWithAParallelFor) {
  for (int i = 0; i < 20; ++i) {
    const std::string name = "P" + std::to_string(i);
    Pass(name.c_str(), static_cast<std::int16_t>(i), 0, 0).add<SideEffect>();
  }
  EXPECT_EQ(graph.Build(world, 0, 0).segmentCount, 1);
  graph.SetParallelFor(
      [](std::uint64_t count, const std::function<void(std::uint64_t)>& body) {
        for (std::uint64_t i = 0; i < count; ++i) body(i);
      },
      8);
  const BuildReport& report = graph.Build(world, 0, 0);
  EXPECT_EQ(report.segmentCount, 3);
  EXPECT_EQ(report.passSegments[7], 0);
  EXPECT_EQ(report.passSegments[8], 1);
  EXPECT_EQ(report.passSegments[19], 2);
}

TEST_F(Fixture, PrecompileList) {
  kecs::entity off = Pass("Off", 0, 0, 0);
  off.set(PassPrecompile{});
  off.disable();
  kecs::entity off_without_callback = world.entity("OffBare");
  off_without_callback.set(RenderPass{1, 0});
  off_without_callback.set(PassPrecompile{});
  off_without_callback.disable();
  kecs::entity missing = Pass("Missing", 1, List({{"Nowhere", 0x40}}), 0);
  missing.set(PassPrecompile{});
  kecs::entity high = Pass("High", 2, 0, 0);
  high.set(PassPrecompile{});
  high.set(MinTier{3});
  const BuildReport& report = graph.Build(world, 1, 0);
  EXPECT_EQ(graph.PrecompilePasses(), (std::vector<std::uint64_t>{off.id(), missing.id()}));
  // The disabled pass is in no report list.
  const Pairs skipped{{"Missing", "missing Nowhere"}, {"High", "tier"}};
  EXPECT_EQ(report.skipped, skipped);
  EXPECT_TRUE(report.passes.empty());

  // Changes on a pass that stays disabled still rebuild: the precompile list depends on them.
  const std::uint64_t build = report.build;
  kecs::entity later = Pass("Later", 3, 0, 0);
  later.disable();
  EXPECT_EQ(graph.Build(world, 1, 0).build, build + 1);
  EXPECT_EQ(graph.Build(world, 1, 0).build, build + 1);
  later.set(PassPrecompile{});
  EXPECT_EQ(graph.Build(world, 1, 0).build, build + 2);
  EXPECT_EQ(graph.PrecompilePasses(),
            (std::vector<std::uint64_t>{off.id(), later.id(), missing.id()}));
  off.set(MinTier{2});
  EXPECT_EQ(graph.Build(world, 1, 0).build, build + 3);
  EXPECT_EQ(graph.PrecompilePasses(), (std::vector<std::uint64_t>{later.id(), missing.id()}));
}

TEST(ResourceStateName, Texts) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases{
      {0x100, "RenderTarget"}, {0x300, "RenderTarget"},     {0x200, "DepthWrite"},
      {0x400, "DepthRead"},    {0x20, "pixel-shader read"}, {0x10000, "Present"},
      {0x4, "state 0x4"},      {0x80000, "state 0x80000"},  {0, "untracked"}};
  for (const auto& [state, text] : cases) EXPECT_EQ(ResourceStateName(state), text) << state;
}

}  // namespace
}  // namespace kemlin::render::graph
