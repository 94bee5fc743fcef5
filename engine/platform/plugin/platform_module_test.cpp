#include "engine/platform/plugin/platform_module.h"

#include "engine/platform/api/window.h"
#include "engine/plugin/api/import.h"
#include "engine/plugin/api/start.h"
#include "libs/kecs/api/kecs.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <optional>

namespace kemlin::platform {
namespace {

WindowSettings DummyHidden() {
  WindowSettings settings;
  settings.dummy_driver = true;
  settings.hidden = true;
  settings.width = 320;
  settings.height = 200;
  return settings;
}

TEST(PlatformModule, HeadlessRunHasNoWindowAndDefaultInput) {
  kecs::world world;
  world.import<PlatformModule>();
  EXPECT_FALSE(world.has<Service>());
  ASSERT_NE(world.get<InputFrame>(), nullptr);
  EXPECT_EQ(*world.get<InputFrame>(), InputFrame{});
  EXPECT_TRUE(world.get<InputFrame>()->focused);
  ASSERT_NE(world.get<Cursor>(), nullptr);
  EXPECT_FALSE(world.get<Cursor>()->visible);
  for (const kecs::entity_t singleton : {world.id<WindowSettings>(), world.id<InputFrame>(), world.id<Cursor>()}) {
    EXPECT_TRUE(world.entity(singleton).has(kecs::Singleton));
  }
  EXPECT_EQ(world.entity(world.id<InputFrame>()).path(), "::kemlin::platform::InputFrame");
}

TEST(PlatformModule, WindowLivesAsLongAsTheWorld) {
  {
    std::optional<kecs::world> world(std::in_place);
    world->set(DummyHidden());
    // Imported through the registration the product tables find it by.
    const plugin::ImportFunction import = plugin::FindImport("kemlin::platform::PlatformModule");
    ASSERT_NE(import, nullptr);
    import(*world);
    ASSERT_NE(world->get<Service>(), nullptr);
    Window* window = world->get<Service>()->window;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->PixelSize().width, 320);
    InputFrame frame;
    window->Pump(frame);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0U);
    world.reset();
  }
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0U);  // the window and its subsystems are gone
}

TEST(PlatformModule, WindowThatCannotOpenIsTheStartErrorAndLeavesTheDefaults) {
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
  kecs::world world;
  WindowSettings settings = DummyHidden();
  settings.dummy_driver = false;
  world.set(settings);
  world.import<PlatformModule>();
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  EXPECT_FALSE(world.has<Service>());
  ASSERT_NE(world.get<InputFrame>(), nullptr);
  EXPECT_EQ(*world.get<InputFrame>(), InputFrame{});
  const plugin::StartError* start_error = world.get<plugin::StartError>();
  ASSERT_NE(start_error, nullptr);
  EXPECT_FALSE(start_error->reason.empty());
}

}  // namespace
}  // namespace kemlin::platform
