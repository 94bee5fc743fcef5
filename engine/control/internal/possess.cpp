#include <cstring>
#include <vector>

#include "engine/commands/api/command_log.h"
#include "engine/control/internal/control_state.h"
#include "engine/control/internal/tuning_data_file.h"
#include "engine/ecs/api/motion.h"

namespace kemlin::control {

float PossessRange() {
  const config::ControlTuning* tuning = TuningData();
  return tuning == nullptr ? 0.0f : tuning->range_m();
}

void ClearSlotsOf(SeatIndex& index, kecs::entity_t body) {
  for (std::size_t s = 1; s <= kMaxSeat; ++s) {
    if (index.bodies[s] == body) index.bodies[s] = 0;
  }
}

void IndexSeat(SeatIndex& index, kecs::entity_t body, std::uint8_t driver) {
  ClearSlotsOf(index, body);
  if (driver >= 1 && driver <= kMaxSeat) index.bodies[driver] = body;
}

void RebuildSeatIndex(const kecs::world& world, SeatIndex& index) {
  index.bodies.fill(0);
  world.query<const Seat>().each([&index](kecs::entity body, const Seat& seat) {
    if (seat.driver >= 1 && seat.driver <= kMaxSeat) index.bodies[seat.driver] = body.id();
  });
}

namespace {

bool IsOrdinaryLive(const kecs::world& world, kecs::entity_t e) {
  // Pairs and ids with flag bits set live above the low 48 bits of an entity id.
  return e != 0 && (e >> 48) == 0 && world.is_alive(e);
}

}  // namespace

bool PostPossess(const kecs::world& world, std::uint8_t seat, const ecs::StableId& target) {
  const CommandTypes* types = world.get<CommandTypes>();
  commands::CommandLog* log = world.get_mut<commands::CommandLog>();
  if (types == nullptr || log == nullptr) return false;
  ecs::StableId issuer = target;
  const SeatIndex* index = world.get<SeatIndex>();
  if (seat >= 1 && seat <= kMaxSeat && index != nullptr) {
    const kecs::entity_t body = index->bodies[seat];
    if (IsOrdinaryLive(world, body)) {
      if (const auto* id = world.entity(body).get<ecs::StableId>()) issuer = *id;
    }
  }
  std::uint8_t payload[kPossessPayloadBytes] = {};
  std::memcpy(payload, &target.hi, 8);
  std::memcpy(payload + 8, &target.lo, 8);
  payload[16] = seat;
  return commands::Post(*log, types->possess, issuer, payload, sizeof(payload));
}

void ApplyPossess(const kecs::world& world, std::vector<kecs::entity_t>& written) {
  LastPossess* last = world.get_mut<LastPossess>();
  SeatIndex* index = world.get_mut<SeatIndex>();
  const CommandTypes* types = world.get<CommandTypes>();
  const commands::CommandLog* log = world.get<commands::CommandLog>();
  *last = LastPossess{};
  if (types->possess == 0 || log == nullptr) return;
  const double range = static_cast<double>(PossessRange());
  for (const commands::CommandRecord& record : log->sealed) {
    if (record.type != types->possess) continue;
    ecs::StableId target;
    std::memcpy(&target.hi, record.payload, 8);
    std::memcpy(&target.lo, record.payload + 8, 8);
    const std::uint8_t seat = record.payload[16];

    const kecs::entity_t t = ecs::FindByStableId(world, target).id();
    Seat* target_seat = IsOrdinaryLive(world, t) ? world.entity(t).get_mut<Seat>() : nullptr;
    const kecs::entity_t current = seat <= kMaxSeat ? index->bodies[seat] : 0;
    const ecs::Position* from = current != 0 && world.is_alive(current) ? world.entity(current).get<ecs::Position>() : nullptr;
    const ecs::Position* to = t != 0 && target_seat != nullptr ? world.entity(t).get<ecs::Position>() : nullptr;

    PossessOutcome outcome = PossessOutcome::Possessed;
    if (seat < 1 || seat > kMaxSeat) {
      outcome = PossessOutcome::BadSeat;
    } else if (target_seat == nullptr) {
      outcome = PossessOutcome::NoTarget;
    } else if (target_seat->driver == seat) {
      outcome = PossessOutcome::AlreadySeated;
    } else if (target_seat->driver != 0) {
      outcome = PossessOutcome::Taken;
    } else if (target_seat->locked != 0) {
      outcome = PossessOutcome::Locked;
    } else if (from != nullptr && to != nullptr && range > 0) {
      const double dx = to->x - from->x;
      const double dy = to->y - from->y;
      const double dz = to->z - from->z;
      if (dx * dx + dy * dy + dz * dz > range * range) outcome = PossessOutcome::TooFar;
    }
    if (last->count <= 7) last->outcomes[last->count] = static_cast<std::uint8_t>(outcome);
    last->count = static_cast<std::uint8_t>(last->count + 1);
    if (outcome != PossessOutcome::Possessed) continue;

    if (current != 0) {
      if (world.is_alive(current)) {
        if (Seat* old = world.entity(current).get_mut<Seat>()) {
          old->driver = 0;
          written.push_back(current);
        }
      }
      ClearSlotsOf(*index, current);
    }
    target_seat->driver = seat;
    written.push_back(t);
    IndexSeat(*index, t, seat);
  }
}

}  // namespace kemlin::control
