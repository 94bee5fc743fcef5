#pragma once

// The components almost every simulation module shares, owned by the core module: where
// things are, how they move and turn, and how many entity commits a tick allows.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ecs/api/traits.h"

namespace kemlin::ecs {

// World metres, y up.
struct Position {
  double x = 0;
  double y = 0;
  double z = 0;
  static constexpr std::array<MemberDecl, 3> Members() {
    return {Member<double>("x", offsetof(Position, x)), Member<double>("y", offsetof(Position, y)),
            Member<double>("z", offsetof(Position, z))};
  }
};

// Metres per second, y up.
struct Velocity {
  float x = 0;
  float y = 0;
  float z = 0;
  static constexpr std::array<MemberDecl, 3> Members() {
    return {Member<float>("x", offsetof(Velocity, x)), Member<float>("y", offsetof(Velocity, y)),
            Member<float>("z", offsetof(Velocity, z))};
  }
};

// A unit quaternion.
struct Rotation {
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 1;
  static constexpr std::array<MemberDecl, 4> Members() {
    return {Member<float>("x", offsetof(Rotation, x)), Member<float>("y", offsetof(Rotation, y)),
            Member<float>("z", offsetof(Rotation, z)), Member<float>("w", offsetof(Rotation, w))};
  }
};

// Tag of entities that are sent to every client.
struct Replicated {};
// Tag of entities that never move.
struct Stationary {};

// World singleton: entity commits allowed per tick and still allowed in this tick.
struct CommitBudget {
  std::uint32_t per_tick = 64;
  std::uint32_t left = 64;
};

// Moves a position by a velocity over dt: each product in single precision, added to the
// double-precision coordinate, so every machine lands on the same bits.
inline void IntegrateStep(Position& p, const Velocity& v, float dt) {
  p.x += static_cast<double>(v.x * dt);
  p.y += static_cast<double>(v.y * dt);
  p.z += static_cast<double>(v.z * dt);
}

}  // namespace kemlin::ecs
