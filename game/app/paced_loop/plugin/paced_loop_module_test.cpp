#include "game/app/paced_loop/api/paced_loop.h"

#include <gtest/gtest.h>

#include "engine/ecs/api/traits.h"
#include "game/app/api/loop.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app {
namespace {

class Idle final : public loop::Driver {
 public:
  void Run(loop::Frames&) override {}
};

TEST(PacedLoopModule, InstallsItsDriverOverAnEarlierOne) {
  kecs::world world;
  ecs::SetSingleton(ecs::Register<loop::LoopDriver>(world));
  const auto earlier = std::make_shared<Idle>();
  world.set(loop::LoopDriver{earlier});

  world.import <PacedLoop>();
  ASSERT_TRUE(world.has<loop::LoopDriver>());
  const std::shared_ptr<loop::Driver>& driver = world.get<loop::LoopDriver>()->driver;
  ASSERT_NE(driver, nullptr);
  EXPECT_NE(driver, earlier);
  EXPECT_EQ(earlier.use_count(), 1) << "the earlier driver is let go";
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<loop::LoopDriver>()).local);
  EXPECT_TRUE(world.entity(world.id<loop::LoopDriver>()).has(kecs::Singleton));
  EXPECT_EQ(world.lookup("::kemlin::app::loop::LoopDriver").id(), world.id<loop::LoopDriver>());
  EXPECT_TRUE(world.lookup("::kemlin::app::PacedLoop").has(kecs::Module));
}

TEST(PacedLoopModule, AFreshWorldGetsTheComponentRegistered) {
  kecs::world world;
  world.import <PacedLoop>();
  ASSERT_TRUE(world.has<loop::LoopDriver>());
  EXPECT_NE(world.get<loop::LoopDriver>()->driver, nullptr);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<loop::LoopDriver>()).local);
  EXPECT_EQ(world.lookup("::kemlin::app::loop::LoopDriver").id(), world.id<loop::LoopDriver>());
}

}  // namespace
}  // namespace kemlin::app
