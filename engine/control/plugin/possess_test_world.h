#pragma once

// The world of the restore tests: commands, control and a Sim system that posts one
// possess command (seat 3 onto body 2) after the seal of tick 2, so a snapshot taken
// after that tick holds it pending.

#include "engine/commands/api/command_log.h"
#include "engine/commands/plugin/commands_module.h"
#include "engine/control/api/control.h"
#include "engine/control/plugin/control_module.h"
#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/phases.h"

namespace kemlin::control {

inline void MakePossessTestWorld(kecs::world& world) {
  world.import<commands::Commands>();
  world.import<Control>();
  const kecs::entity poster = ecs::SystemKind<ecs::phase::Sim>(world.system("TestPossessPoster")).run([](kecs::iter& it) {
    while (it.next()) {
    }
    const std::uint32_t tick = it.world().get<commands::CommandLog>()->tick;
    if (tick == 2) PostPossess(it.world(), 3, ecs::AssignedStableId(2));
  });
  ecs::SystemWrites<commands::CommandLog>(poster);
}

}  // namespace kemlin::control
