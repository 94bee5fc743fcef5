#pragma once

// A walking capsule: its shape, the collision object the contact search places, the inner
// body, and what it keeps between updates.

#include <btBulletCollisionCommon.h>

#include <memory>

#include "engine/physics/api/physics.h"

namespace kemlin::physics {

struct Character {
  CharacterDesc desc;
  btScalar half_cylinder = 0;  // centre of the capsule sits half_cylinder + radius above the feet
  btScalar cos_max_slope = 0;
  std::unique_ptr<btCapsuleShape> shape;
  btCollisionObject probe;  // never in the world; placed for the contact search
  BodyId inner = kNoBody;
  std::uint8_t ground = 3;  // ground of the last update
};

}  // namespace kemlin::physics
