#pragma once

// Which driver drives which body. Drivers are seats 1 to 64; a body's Seat names the seat
// of its driver and the SeatIndex singleton maps every seat back to its body. Possession
// moves a seat to another body through "possess" commands of the command log, applied
// once per tick by the system "ControlPossess" (PostSim).

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/identity.h"
#include "engine/ecs/api/traits.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::control {

inline constexpr std::uint8_t kMaxSeat = 64;

// On a body. `driver`: the seat of its driver, 0 for nobody; `locked`: non-zero refuses
// possession.
struct Seat {
  std::uint8_t driver = 0;
  std::uint8_t locked = 0;
  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<std::uint8_t>("driver", offsetof(Seat, driver)),
            ecs::Member<std::uint8_t>("locked", offsetof(Seat, locked))};
  }
};

// Element s is the body driven from seat s, 0 when none; element 0 is always 0.
struct SeatIndex {
  std::array<kecs::entity_t, kMaxSeat + 1> bodies{};
};

// On the entity that carries one human's input: that human's seat.
struct HumanInput {
  std::uint8_t human = 1;
  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint8_t>("human", offsetof(HumanInput, human))};
  }
};

// Marks a body a human drives; users only test for its presence.
struct HumanDriven {
  std::uint8_t value = 1;
};

// A body's current command, laid out like the player's command record.
struct BodyCommand {
  std::uint32_t tick = 0;
  float yaw = 0;
  float pitch = 0;
  std::int8_t forward = 0;
  std::int8_t right = 0;
  std::uint8_t buttons = 0;
  std::uint8_t reserved = 0;
};
static_assert(sizeof(BodyCommand) == 16);

// Outcome of one possess command, in the order the checks are made.
enum class PossessOutcome : std::uint8_t {
  None = 0,
  BadSeat = 7,
  NoTarget = 3,
  AlreadySeated = 2,
  Taken = 5,
  Locked = 4,
  TooFar = 6,
  Possessed = 1,
};

// The outcomes of the last ControlPossess run: the first eight in order, and how many
// there were (wrapping past 255).
struct LastPossess {
  std::array<std::uint8_t, 8> outcomes{};
  std::uint8_t count = 0;
};

// The payload of a "possess" record: the target's identity and the seat, then zeros.
inline constexpr std::size_t kPossessPayloadBytes = 24;

// Posts a "possess" command for `seat` to drive `target`. The issuer is the body the seat
// drives now, or the target when it drives nothing (or that body has no identity). False
// when nothing was posted. The caller declares Writes on the command log and Reads on
// SeatIndex and StableId.
bool PostPossess(const kecs::world& world, std::uint8_t seat, const ecs::StableId& target);

// Farthest body a human may possess, metres from the body they drive; 0: any distance.
float PossessRange();

}  // namespace kemlin::control
