#include "game/app/startup/plugin/startup_module.h"

#include "engine/ecs/api/traits.h"
#include "engine/platform/api/window.h"
#include "engine/plugin/api/import.h"
#include "engine/plugin/api/start.h"
#include "game/app/api/launch.h"
#include "game/app/api/loop.h"
#include "game/app/api/options.h"
#include "game/app/plugins/api/loader.h"
#include "game/app/startup/internal/boot_timeline.h"
#include "game/app/startup/internal/resolve.h"
#include "libs/kecs/api/kecs.h"

#include <cstdio>
#include <memory>
#include <string>

namespace kemlin::app {
namespace {

constexpr std::int32_t kBootTimelineOrder = 3;

// Removes a resume file once the start has succeeded: a start that fails keeps the file
// for the next try.
class RemoveResumeFile final : public loop::Tool {
 public:
  explicit RemoveResumeFile(std::string path) : path_(std::move(path)) {}
  void Started(const loop::StartTimes&) override { std::remove(path_.c_str()); }

 private:
  std::string path_;
};

template <class T, class Trait>
void Register(kecs::world& world, bool singleton) {
  ecs::RegisterTraits(world);
  kecs::entity component = world.component<T>(kecs::root);
  ecs::AddTrait<Trait>(component);
  if (singleton) component.add(kecs::Singleton);
}

}  // namespace

Startup::Startup(kecs::world& world) {
  world.module<Startup>();
  Register<platform::WindowSettings, ecs::trait::Derived>(world, true);
  Register<render::Settings, ecs::trait::Derived>(world, false);
  Register<Launch, ecs::trait::Local>(world, true);
  Register<quality::ForcedTier, ecs::trait::Derived>(world, false);
  Register<quality::TierMemory, ecs::trait::Local>(world, true);
  Register<RunPlan, ecs::trait::Local>(world, false);
  Register<plugin::LaunchFeatures, ecs::trait::Local>(world, true);

  loop::AddTool(world, std::make_shared<BootTimeline>(world), kBootTimelineOrder);

  if (!world.has<Options>()) {
    plugin::SetStartError(world, "the host set no Options");
    return;
  }
  const Options options = *world.get<Options>();
  std::string error = startup::Resolve(world, options);
  if (!error.empty()) {
    plugin::SetStartError(world, std::move(error));
    return;
  }
  // A --tunables run only lists and never resumes, so the point stays for the real start.
  if (world.get<Launch>()->resume && !options.tunables) {
    loop::AddTool(world, std::make_shared<RemoveResumeFile>(options.resume), kBootTimelineOrder);
  }
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::app::Startup",
                                               [](kecs::world& world) { world.import<Startup>(); });

}  // namespace
}  // namespace kemlin::app
