#include "game/app/spawn/api/spawn.h"
#include "game/combat/api/combat.h"

namespace kemlin::app {

kecs::entity SetUpCombatBody(kecs::entity entity, std::uint32_t body, float health) {
  entity.set(combat::Health{health, health});
  entity.set(combat::Hitbox{body});
  return entity;
}

}  // namespace kemlin::app
