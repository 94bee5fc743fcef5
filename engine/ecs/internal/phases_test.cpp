#include "engine/ecs/api/phases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ecs_test {
// A module of another area, with one system, for lookups by name.
struct Matter {
  explicit Matter(kecs::world& world) {
    world.import<kemlin::ecs::Phases>();
    world.module<Matter>();
    world.system("MatterRefresh").kind<kemlin::ecs::phase::Sim>().run([](kecs::iter&) {});
  }
};
struct Missing {};
struct Value {
  int value = 0;
};
}  // namespace ecs_test

namespace kemlin::ecs {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct RankCase {
  const char* name;
  kecs::entity_t (*phase)(const kecs::world&);
  std::int32_t rank;
  bool tick;
};

template <class T>
kecs::entity_t IdOf(const kecs::world& world) {
  return world.id<T>();
}
template <kecs::entity_t Id>
kecs::entity_t Builtin(const kecs::world&) {
  return Id;
}

TEST(Phases, EveryPhaseHasItsRankAndPipelineTag) {
  const RankCase cases[] = {
      {"OnLoad", &Builtin<kecs::OnLoad>, 1, true},
      {"Input", &IdOf<phase::Input>, 2, true},
      {"PostLoad", &Builtin<kecs::PostLoad>, 3, true},
      {"PreUpdate", &Builtin<kecs::PreUpdate>, 4, true},
      {"PreSim", &IdOf<phase::PreSim>, 5, true},
      {"OnUpdate", &Builtin<kecs::OnUpdate>, 6, true},
      {"Sim", &IdOf<phase::Sim>, 7, true},
      {"OnValidate", &Builtin<kecs::OnValidate>, 8, true},
      {"Physics", &IdOf<phase::Physics>, 9, true},
      {"PostUpdate", &Builtin<kecs::PostUpdate>, 10, true},
      {"PostSim", &IdOf<phase::PostSim>, 11, true},
      {"PreStore", &Builtin<kecs::PreStore>, 12, true},
      {"OnStore", &Builtin<kecs::OnStore>, 13, true},
      {"Replicate", &IdOf<phase::Replicate>, 14, true},
      {"FrameBegin", &IdOf<phase::FrameBegin>, 15, false},
      {"Interpolate", &IdOf<phase::Interpolate>, 16, false},
      {"Cull", &IdOf<phase::Cull>, 17, false},
      {"Render", &IdOf<phase::Render>, 18, false},
      {"UI", &IdOf<phase::UI>, 19, false},
      {"Present", &IdOf<phase::Present>, 20, false},
  };
  kecs::world world;
  world.import<Phases>();
  const kecs::entity_t frame_phase = world.id<phase::FramePhase>();
  for (const RankCase& c : cases) {
    SCOPED_TRACE(c.name);
    const kecs::entity phase = world.entity(c.phase(world));
    const auto* rank = phase.get<phase::Rank>();
    ASSERT_NE(rank, nullptr);
    EXPECT_EQ(rank->value, c.rank);
    EXPECT_EQ(phase.has(kecs::Phase), c.tick);
    EXPECT_EQ(phase.has(frame_phase), !c.tick);
  }
  EXPECT_EQ(world.entity(kecs::PreFrame).get<phase::Rank>(), nullptr);
  EXPECT_EQ(world.entity(kecs::PostFrame).get<phase::Rank>(), nullptr);
  EXPECT_EQ(world.path(world.id<phase::Sim>()), "::kemlin::ecs::phase::Sim");
  EXPECT_EQ(world.get_pipeline(), TickPipeline(world));
  EXPECT_NE(FramePipeline(world), 0u);
  EXPECT_NE(FramePipeline(world), TickPipeline(world));
}

// Systems made in scrambled order run by phase rank, each in its own pipeline only.
TEST(Phases, PipelinesRunTheirPhasesByRank) {
  kecs::world world;
  world.import<Phases>();
  auto log = std::make_shared<std::vector<std::string>>();
  const auto record = [log](const char* name) { return [log, name](kecs::iter&) { log->push_back(name); }; };
  world.system("Present").kind<phase::Present>().run(record("Present"));
  world.system("Replicate").kind<phase::Replicate>().run(record("Replicate"));
  SystemKind<phase::Sim>(world.system("Sim")).run(record("Sim"));
  world.system("Default").run(record("Default"));
  world.system("Render").kind<phase::Render>().run(record("Render"));
  world.system("PreSim").kind<phase::PreSim>().run(record("PreSim"));
  world.system("PreFrame").kind(kecs::PreFrame).run(record("PreFrame"));
  world.system("Input").kind<phase::Input>().run(record("Input"));
  world.system("OnLoad").kind(kecs::OnLoad).run(record("OnLoad"));
  world.system("FrameBegin").kind<phase::FrameBegin>().run(record("FrameBegin"));
  world.system("Sim2").kind<phase::Sim>().run(record("Sim2"));

  world.progress(1.0f / 64);
  EXPECT_THAT(*log, ElementsAre("PreFrame", "OnLoad", "Input", "PreSim", "Default", "Sim", "Sim2", "Replicate"));
  log->clear();
  world.run_pipeline(FramePipeline(world), 0.016f);
  EXPECT_THAT(*log, ElementsAre("FrameBegin", "Render", "Present"));
}

TEST(Phases, SecondImportKeepsTheFirstSet) {
  kecs::world world;
  const kecs::entity first = world.import<Phases>();
  const kecs::entity_t sim = world.id<phase::Sim>();
  world.entity(sim).set(phase::Rank{99});
  const std::int32_t tables = world.table_count();
  const kecs::entity second = world.import<Phases>();
  EXPECT_EQ(first.id(), second.id());
  EXPECT_EQ(world.entity(sim).get<phase::Rank>()->value, 99);
  EXPECT_EQ(world.table_count(), tables);
}

TEST(Phases, AccessTypesLiveAtTheRootWithTheirTraits) {
  kecs::world world;
  world.entity("::somewhere::inside");
  world.set_scope(world.lookup("::somewhere::inside").id());
  RegisterAccess(world);
  EXPECT_EQ(world.get_scope(), world.lookup("::somewhere::inside").id());
  world.set_scope(0);
  struct Case {
    const char* path;
    bool pair_is_tag;
  };
  for (const Case& c : {Case{"::kemlin::ecs::Reads", true}, Case{"::kemlin::ecs::Writes", true},
                        Case{"::kemlin::ecs::Creates", true}, Case{"::kemlin::ecs::After", false},
                        Case{"::kemlin::ecs::ReadsAll", false}}) {
    SCOPED_TRACE(c.path);
    const kecs::result<kecs::entity> found = world.try_lookup(c.path);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.value().has(kecs::PairIsTag), c.pair_is_tag);
    EXPECT_TRUE(found.value().has(kecs::DontFragment));
  }
}

TEST(Phases, EachRegisterAccessAdvancesTheGenerationAtTeardown) {
  const std::int32_t before = WorldGeneration();
  {
    kecs::world world;
    world.import<Phases>();
    RegisterAccess(world);
    EXPECT_EQ(WorldGeneration(), before);
  }
  EXPECT_EQ(WorldGeneration(), before + 2);
  { kecs::world plain; }
  EXPECT_EQ(WorldGeneration(), before + 2);
}

TEST(Phases, DeclarationsLandOnTheSystem) {
  kecs::world world;
  world.import<Phases>();
  const kecs::entity other = world.import<ecs_test::Matter>();
  const kecs::entity refresh = SystemOf<ecs_test::Matter>(world, "MatterRefresh");
  EXPECT_EQ(refresh.parent().id(), other.id());
  kecs::entity system = world.system("Consumer").kind<phase::Sim>().run([](kecs::iter&) {});
  SystemReadsAll(SystemAfter(SystemCreates<ecs_test::Missing>(SystemWrites<ecs_test::Value>(
                                 SystemReads<phase::Rank>(system))),
                             refresh.id()));
  EXPECT_TRUE(system.has(world.id<Reads>(), world.id<phase::Rank>()));
  EXPECT_TRUE(system.has(world.id<Writes>(), world.id<ecs_test::Value>()));
  EXPECT_TRUE(system.has(world.id<Creates>(), world.id<ecs_test::Missing>()));
  EXPECT_TRUE(system.has(world.id<After>(), refresh.id()));
  EXPECT_TRUE(system.has(world.id<ReadsAll>()));
  EXPECT_EQ(system.target(world.id<After>()), refresh.id());
  // Still in its phase and pipeline after the declarations moved it.
  std::vector<kecs::entity_t> tick;
  for (const auto& run : world.pipeline_ops(TickPipeline(world))) tick.insert(tick.end(), run.begin(), run.end());
  EXPECT_THAT(tick, ElementsAreArray({refresh.id(), system.id()}));
}

using PhasesDeathTest = ::testing::Test;

TEST_F(PhasesDeathTest, MissingSystemOfAnotherModuleAborts) {
  kecs::world world;
  world.import<Phases>();
  world.import<ecs_test::Matter>();
  EXPECT_DEATH(SystemOf<ecs_test::Matter>(world, "Nothing"),
               "^ecs access: module ecs_test::Matter has no system Nothing\n");
  EXPECT_DEATH(SystemOf<ecs_test::Missing>(world, "MatterRefresh"),
               "^ecs access: module ecs_test::Missing has no system MatterRefresh\n");
  // A named entity that is not a system does not count.
  world.entity("::ecs_test::Matter::NotASystem");
  EXPECT_DEATH(SystemOf<ecs_test::Matter>(world, "NotASystem"), "has no system NotASystem");
}

// A per-thread id cache filled for one world must not answer for a later world, even one
// allocated where the first lived and with the singleton at another id.
TEST(Phases, SingletonCacheNeverServesADestroyedWorld) {
  kecs::entity_t first_id = 0;
  {
    kecs::world world;
    world.import<Phases>();
    world.set(ecs_test::Value{1});
    first_id = world.id<ecs_test::Value>();
    ASSERT_NE(ReadSingleton<ecs_test::Value>(world), nullptr);
    EXPECT_EQ(ReadSingleton<ecs_test::Value>(world)->value, 1);
  }
  for (int round = 0; round < 3; ++round) {
    kecs::world world;
    world.import<Phases>();
    // Other components first, so the singleton's id differs from the first world's.
    for (int i = 0; i <= round; ++i) world.entity(("::filler::F" + std::to_string(i)).c_str());
    world.component<ecs_test::Missing>();
    EXPECT_EQ(ReadSingleton<ecs_test::Value>(world), nullptr);
    world.set(ecs_test::Value{10 + round});
    EXPECT_NE(world.id<ecs_test::Value>(), first_id);
    ASSERT_NE(ReadSingleton<ecs_test::Value>(world), nullptr);
    EXPECT_EQ(ReadSingleton<ecs_test::Value>(world)->value, 10 + round);
  }
}

}  // namespace
}  // namespace kemlin::ecs
