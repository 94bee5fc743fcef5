#pragma once

// Control's module-private singletons and the index maintenance shared by the observer,
// ControlPossess and the snapshot hook.

#include <cstdint>

#include "engine/control/api/control.h"

namespace kemlin::control {

// Ids of the command types the module registered; 0 when the log refused one.
struct CommandTypes {
  std::uint16_t possess = 0;
  std::uint16_t body = 0;
};

// Empties every slot that holds `body`.
void ClearSlotsOf(SeatIndex& index, kecs::entity_t body);

// Takes `body` out of the index and, when `driver` names a seat, puts it in that slot.
void IndexSeat(SeatIndex& index, kecs::entity_t body, std::uint8_t driver);

// Builds the index again from every Seat in the world, in entity order.
void RebuildSeatIndex(const kecs::world& world, SeatIndex& index);

// Applies the sealed possess records; returns the bodies whose Seat it wrote (at most two
// per command) through `written`.
void ApplyPossess(const kecs::world& world, std::vector<kecs::entity_t>& written);

}  // namespace kemlin::control
