#pragma once

// Spawning: the module that prepares a new or resumed game once, while the plugins are
// imported. It fixes the world seed, cooks the chunk the player starts on (so the ground
// there is known at once) as an ordinary chunk entity, and makes the local player's body
// on it. It keeps nothing of its own afterwards.

#include <cstdint>

#include "libs/kecs/api/kecs.h"

namespace kemlin::app {

class Spawn {
 public:
  explicit Spawn(kecs::world& world);
};

// The local player's stable identity; players who join a listen server get lo 1000, 1001, ...
inline constexpr std::uint64_t kPlayerStableIdHi = 0x8000000000000000ull;
inline constexpr std::uint64_t kLocalPlayerStableIdLo = 1;

// Gives a body its combat state: Health {health, health} and Hitbox {body}. Register the
// combat components (combat::RegisterComponents) first.
kecs::entity SetUpCombatBody(kecs::entity entity, std::uint32_t body, float health);

}  // namespace kemlin::app
