#include "game/app/paced_loop/api/paced_loop.h"

#include <memory>

#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "game/app/api/loop.h"
#include "game/app/paced_loop/internal/paced.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::app {

PacedLoop::PacedLoop(kecs::world& world) {
  world.module<PacedLoop>();
  // Registered as the host registers it, so both find one component.
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Local>(ecs::Register<loop::LoopDriver>(world)));
  world.set(loop::LoopDriver{std::make_shared<Paced>(world)});
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::app::PacedLoop", [](kecs::world& world) {
  world.import <PacedLoop>();
});

}  // namespace
}  // namespace kemlin::app
