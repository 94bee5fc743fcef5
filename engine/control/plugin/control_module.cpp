#include "engine/control/plugin/control_module.h"

#include <algorithm>
#include <vector>

#include "engine/commands/api/command_log.h"
#include "engine/commands/api/command_log.h"
#include "engine/control/api/control.h"
#include "engine/control/internal/control_state.h"
#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/phases.h"
#include "engine/plugin/api/import.h"
#include "engine/serialize/api/ecs_state.h"

namespace kemlin::control {
namespace {

template <class T>
kecs::entity RegisterDerived(kecs::world& world) {
  return ecs::AddTrait<ecs::trait::Derived>(ecs::Register<T>(world));
}

template <class T>
kecs::entity RegisterState(kecs::world& world) {
  kecs::entity component = ecs::Register<T>(world);
  ecs::ReflectMembers<T>(component);
  ecs::AddTrait<ecs::trait::Persistent>(component);
  return ecs::SetReplicated(component, ecs::kScopeRelevant);
}

// ControlPossess writes drivers in place, which raises no OnSet; marking the tables of the
// written bodies lets delta capture see the change all the same.
void MarkWritten(const kecs::world& world, const std::vector<kecs::entity_t>& written) {
  if (written.empty()) return;
  kecs::iter it = world.query<Seat>().iterate();
  while (it.next()) {
    bool hit = false;
    for (std::int32_t row = 0; row < it.count() && !hit; ++row) {
      hit = std::find(written.begin(), written.end(), it.entity_id(row)) != written.end();
    }
    if (!hit) it.skip();
  }
}

}  // namespace

Control::Control(kecs::world& world) {
  world.import<ecs::Phases>();
  world.import<ecs::Identity>();
  ecs::RegisterTraits(world);
  world.module<Control>();

  const kecs::entity body_command = RegisterDerived<BodyCommand>(world);
  kecs::entity seat = RegisterState<Seat>(world);
  RegisterState<HumanInput>(world);
  RegisterDerived<HumanDriven>(world);
  ecs::SetSingleton(RegisterDerived<LastPossess>(world));
  // Readers find the index by the service path the plugin provides.
  ecs::SetSingleton(
      ecs::AddTrait<ecs::trait::Derived>(ecs::Register<SeatIndex>(world, "::kemlin::control::Control::SeatIndex")));
  ecs::SetSingleton(RegisterDerived<CommandTypes>(world));
  commands::EnsureCommandLog(world);

  commands::CommandLog& log = *world.get_mut<commands::CommandLog>();
  CommandTypes types;
  types.possess = commands::RegisterType(log, "possess", kPossessPayloadBytes);
  types.body = commands::RegisterType(log, "body", sizeof(BodyCommand));
  world.set(types);
  world.set(LastPossess{});
  world.set(SeatIndex{});
  seat.add(kecs::With, body_command.id());

  world.observer<const Seat>("ControlSeatIndex")
      .event(kecs::OnSet)
      .event(kecs::OnRemove)
      .run([](kecs::iter& it) {
        while (it.next()) {
          SeatIndex* index = it.world().get_mut<SeatIndex>();
          const Seat* seats = it.field<const Seat>(0);
          for (std::int32_t row = 0; row < it.count(); ++row) {
            const std::uint8_t driver = it.event() == kecs::OnRemove ? 0 : seats[it.is_self(0) ? row : 0].driver;
            IndexSeat(*index, it.entity_id(row), driver);
          }
        }
      });

  const kecs::entity possess =
      ecs::SystemKind<ecs::phase::PostSim>(world.system("ControlPossess")).run([](kecs::iter& it) {
        while (it.next()) {
        }
        std::vector<kecs::entity_t> written;
        ApplyPossess(it.world(), written);
        MarkWritten(it.world(), written);
      });
  ecs::SystemReads<commands::CommandLog>(possess);
  ecs::SystemReads<CommandTypes>(possess);
  ecs::SystemWrites<LastPossess>(possess);
  ecs::SystemWrites<SeatIndex>(possess);
  ecs::SystemWrites<Seat>(possess);
  ecs::SystemReads<ecs::Position>(possess);
  ecs::SystemReads<ecs::StableId>(possess);

  // A snapshot restore sets Seat values without promising OnSet: the index is built
  // again from them once the components are back, so possession works at once.
  serialize::StateStore store;
  store.name = "kemlin::control::SeatIndex";
  store.persistent = true;
  store.restore = [](kecs::world& restored, std::span<const serialize::StateChunk> chunks) {
    SeatIndex* index = restored.get_mut<SeatIndex>();
    if (index == nullptr || !chunks.empty()) return false;
    RebuildSeatIndex(restored, *index);
    return true;
  };
  serialize::AddStateStore(world, std::move(store));
}

namespace {

const plugin::ImportRegistration kRegistration("kemlin::control::Control",
                                               [](kecs::world& world) { world.import<Control>(); });

}  // namespace
}  // namespace kemlin::control
