#include "game/app/phases/phases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemlin::ecs {
namespace {

struct Recorder {
  std::vector<std::string> ran;
};

template <class Phase>
void AddSystem(kecs::world& world, const char* name, Recorder& recorder) {
  world.system_builder(name).kind<Phase>().run([&recorder, name](kecs::iter& it) {
    while (it.next()) recorder.ran.push_back(name);
  });
}

// Systems are added against phase order, so only the ranks can put them right.
TEST(Phases, EachPipelineRunsOnlyItsPhasesInOrder) {
  kecs::world world;
  world.import<Phases>();
  Recorder recorder;
  AddSystem<phase::Present>(world, "Present", recorder);
  AddSystem<phase::Replicate>(world, "Replicate", recorder);
  AddSystem<phase::FrameBegin>(world, "FrameBegin", recorder);
  AddSystem<phase::Sim>(world, "Sim", recorder);
  AddSystem<phase::UI>(world, "UI", recorder);
  AddSystem<phase::Input>(world, "Input", recorder);

  world.progress(1.0f / 64);
  EXPECT_EQ(recorder.ran, (std::vector<std::string>{"Input", "Sim", "Replicate"}));

  recorder.ran.clear();
  ASSERT_NE(FramePipeline(world), 0u);
  world.run_pipeline(FramePipeline(world), 1.0f / 60);
  EXPECT_EQ(recorder.ran, (std::vector<std::string>{"FrameBegin", "UI", "Present"}));
}

TEST(Phases, ImportAndTraitsAreIdempotent) {
  kecs::world world;
  EXPECT_EQ(FramePipeline(world), 0u);
  world.import<Phases>();
  const kecs::entity_t frame = FramePipeline(world);
  const kecs::entity_t tick = world.get_pipeline();
  const auto tables = world.table_count();
  RegisterTraits(world);
  world.import<Phases>();
  EXPECT_EQ(FramePipeline(world), frame);
  EXPECT_EQ(world.get_pipeline(), tick);
  EXPECT_EQ(world.table_count(), tables);
  kecs::entity component = world.component<Recorder>();
  AddTrait<trait::Local>(component);
  EXPECT_TRUE(component.has(world.id<trait::Local>()));
  EXPECT_FALSE(component.has(world.id<trait::Derived>()));
}

}  // namespace
}  // namespace kemlin::ecs
