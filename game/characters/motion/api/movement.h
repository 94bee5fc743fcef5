#pragma once

// The walking body's kinematic model: the desired velocity of one step from its command and
// last ground contact, and the description of its virtual character. Pure functions over
// small views, so the control and player modules can feed them without this area knowing
// their components.

#include <array>
#include <cstdint>

#include "engine/physics/api/physics.h"

namespace kemlin::motion {

struct MoveSettings {
  float radius = 0.3f;
  float height = 1.8f;
  float max_slope_deg = 50.0f;
  float step_up = 0.4f;
  float stick_down = 0.5f;
  float walk_speed = 0;
  float run_speed = 0;
  float ground_accel = 0;   // per second
  float air_accel = 0;      // per second
  float air_speed_cap = 0;  // m/s
  float friction = 0;       // per second
  float stop_speed = 0;     // m/s
  float jump_speed = 0;     // m/s
  float gravity = 0;        // m/s², downward
  std::uint8_t jump_button = 0;  // bit number in the command's buttons; 8 or more is never pressed
  std::uint8_t run_button = 1;
};

// What the step reads of a body command.
struct MoveCommand {
  float yaw = 0;  // radians; 0 walks toward -Z
  std::int8_t forward = 0;
  std::int8_t right = 0;
  std::uint8_t buttons = 0;
};

// What the step reads of the last character update.
struct MoveMotion {
  std::array<float, 3> velocity{0, 0, 0};
  std::array<float, 3> ground_velocity{0, 0, 0};
  std::uint8_t ground = 3;  // 0: walkable ground; anything else moves by the air rules
};

std::array<float, 3> StepVelocity(const MoveSettings& settings, const MoveMotion& motion,
                                  const MoveCommand& command, float dt);

// The capsule of `settings` at `position`, with an inner body.
physics::CharacterDesc MakeCharacterDesc(const MoveSettings& settings, const std::array<double, 3>& position);

}  // namespace kemlin::motion
