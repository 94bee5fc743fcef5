#include "engine/commands/plugin/commands_module.h"

#include "engine/commands/api/command_log.h"
#include "engine/commands/api/verb_table.h"
#include "engine/ecs/api/phases.h"
#include "engine/ecs/api/traits.h"
#include "engine/plugin/api/import.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::commands {

Commands::Commands(kecs::world& world) {
  world.import<ecs::Phases>();
  world.module<Commands>();
  EnsureCommandLog(world);
  ecs::SetSingleton(ecs::AddTrait<ecs::trait::Derived>(ecs::Register<VerbTable>(world)));
  if (!world.has<VerbTable>()) world.set(VerbTable{});
  RegisterType(*world.get_mut<CommandLog>(), "intent", kPayloadBytes);
  VerbTable::Refresh(*world.get_mut<VerbTable>());

  const kecs::entity refresh =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("CommandsVerbRefresh")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        if (auto* table = it.world().get_mut<VerbTable>()) VerbTable::Refresh(*table);
      });
  ecs::SystemWrites<VerbTable>(refresh);
  const kecs::entity seal =
      ecs::SystemKind<ecs::phase::PreSim>(world.system("CommandsSeal")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        if (auto* log = it.world().get_mut<CommandLog>()) Seal(*log);
      });
  ecs::SystemWrites<CommandLog>(seal);
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::commands::Commands",
                                               [](kecs::world& world) { world.import<Commands>(); });

}  // namespace
}  // namespace kemlin::commands
