#include "engine/plugin/api/import.h"
#include "engine/plugin/api/start.h"

#include "libs/kecs/api/kecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kemlin::plugin {
namespace {

int g_probe_constructions = 0;

struct Probe {
  explicit Probe(kecs::world& world) {
    world.module<Probe>();
    ++g_probe_constructions;
  }
};

const ImportRegistration kProbe("kemlin::plugin::Probe", [](kecs::world& world) { world.import<Probe>(); });

TEST(ImportRegistry, FindsRegisteredModulesByTheirFullPathOnly) {
  const ImportFunction import = FindImport("kemlin::plugin::Probe");
  ASSERT_NE(import, nullptr);
  kecs::world world;
  import(world);
  import(world);
  EXPECT_EQ(g_probe_constructions, 1);
  for (const char* other : {"", "Probe", "kemlin::plugin::probe", "kemlin::plugin::Probe::", "::kemlin::plugin::Probe"})
    EXPECT_EQ(FindImport(other), nullptr) << other;
}

TEST(ImportRegistryDeathTest, ARegistrationTwiceStopsTheProgram) {
  EXPECT_DEATH(ImportRegistration("kemlin::plugin::Probe", [](kecs::world&) {}),
               "plugin: module kemlin::plugin::Probe registers its import twice");
}

TEST(StartError, IsASingletonCarryingTheReason) {
  kecs::world world;
  SetStartError(world, "no device");
  ASSERT_NE(world.get<StartError>(), nullptr);
  EXPECT_EQ(world.get<StartError>()->reason, "no device");
  EXPECT_TRUE(world.entity(world.id<StartError>()).has(kecs::Singleton));
}

TEST(BootTasks, QueueWhileOpenAndRunAtOnceOtherwise) {
  kecs::world world;
  std::vector<std::string> events;
  // No BootTasks at all: runs at once, parallel part first.
  EXPECT_TRUE(AddBootTask(world, {"now", [&] { events.push_back("parallel"); },
                                  [&](kecs::world&) { events.push_back("serial"); }}));
  EXPECT_EQ(events, (std::vector<std::string>{"parallel", "serial"}));

  world.ensure<BootTasks>().open = true;
  EXPECT_TRUE(AddBootTask(world, {"later", [&] { events.push_back("late"); }, {}}));
  EXPECT_EQ(events.size(), 2u);
  ASSERT_EQ(world.get<BootTasks>()->tasks.size(), 1u);
  EXPECT_EQ(world.get<BootTasks>()->tasks[0].name, "later");

  EXPECT_FALSE(AddBootTask(world, {"empty", {}, [&](kecs::world&) { events.push_back("never"); }}));
  EXPECT_EQ(world.get<BootTasks>()->tasks.size(), 1u);
}

}  // namespace
}  // namespace kemlin::plugin
