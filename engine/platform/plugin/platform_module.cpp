#include "engine/platform/plugin/platform_module.h"

#include "engine/platform/api/keep_alive.h"
#include "engine/platform/api/window.h"
#include "engine/platform/internal/sdl_window.h"
#include "engine/plugin/api/import.h"
#include "engine/plugin/api/start.h"
#include "libs/kecs/api/kecs.h"

#include <memory>
#include <string>

namespace kemlin::platform {

PlatformModule::PlatformModule(kecs::world& world) {
  world.module<PlatformModule>();
  world.component<WindowSettings>(kecs::root).add_trait(kecs::Singleton);
  world.component<Service>(kecs::root);
  world.component<InputFrame>(kecs::root).add_trait(kecs::Singleton);
  world.component<Cursor>(kecs::root).add_trait(kecs::Singleton);

  world.set(InputFrame{});
  world.set(Cursor{});
  const WindowSettings* settings = world.get<WindowSettings>();
  if (settings == nullptr) return;  // headless: no window, and that is no error

  std::string error;
  std::unique_ptr<SdlWindow> opened = OpenWindow(*settings, error);
  if (opened == nullptr) {
    // The loader stops the start with this reason and the host logs it.
    plugin::SetStartError(world, error.empty() ? std::string("the window could not open") : error);
    return;
  }
  std::shared_ptr<Window> window(std::move(opened));
  world.set(Service{window.get()});
  KeepWithWorld(world, std::move(window));
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::platform::PlatformModule",
                                               [](kecs::world& world) { world.import<PlatformModule>(); });

}  // namespace
}  // namespace kemlin::platform
