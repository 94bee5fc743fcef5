#include "engine/input/plugin/actions_module.h"

#include <gtest/gtest.h>

#include "engine/ecs/api/traits.h"
#include "engine/input/api/actions.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::input {
namespace {

TEST(ActionsModule, TurnsTheFrameIntoActionsAndConsumesBufferedPresses) {
  kecs::world world;
  world.import<Actions>();
  EXPECT_EQ(world.get<InputContexts>()->mask, 1u);
  EXPECT_TRUE(ecs::TraitsOf(world, world.id<ActionState>()).local);
  EXPECT_NE(world.lookup("::kemlin::input::Actions::ActionState").id(), 0u);
  EXPECT_NE(world.lookup("::kemlin::input::Actions::ConsumedActions").id(), 0u);
  platform::InputFrame frame;
  frame.keys_down[0] = std::uint64_t{1} << 44;  // Space
  frame.keys_pressed[0] = std::uint64_t{1} << 44;
  world.set(frame);
  world.progress();
  const std::uint32_t jump = 1u << static_cast<std::uint32_t>(Action::Jump);
  EXPECT_NE(world.get<ActionState>()->buffered & jump, 0u);
  EXPECT_EQ(world.get<ActionState>()->sequence, 1u);
  world.set(platform::InputFrame{});
  world.set(ConsumedActions{jump});
  world.progress();
  EXPECT_EQ(world.get<ActionState>()->buffered & jump, 0u);
  EXPECT_EQ(world.get<ConsumedActions>()->mask, 0u);
  EXPECT_EQ(world.get<ActionState>()->sequence, 2u);
}

}  // namespace
}  // namespace kemlin::input
