#include "game/characters/motion/api/movement.h"

#include <algorithm>
#include <cmath>

namespace kemlin::motion {

namespace {

bool Pressed(std::uint8_t buttons, std::uint8_t bit) { return bit < 8 && ((buttons >> bit) & 1u) != 0; }

}  // namespace

std::array<float, 3> StepVelocity(const MoveSettings& settings, const MoveMotion& motion,
                                  const MoveCommand& command, float dt) {
  const float s = std::sin(command.yaw);
  const float c = std::cos(command.yaw);
  const float f = static_cast<float>(command.forward) / 127.0f;
  const float r = static_cast<float>(command.right) / 127.0f;
  const float wish_x = c * r - s * f;
  const float wish_z = -s * r - c * f;
  const float len = std::sqrt(wish_x * wish_x + wish_z * wish_z);
  float dir_x = 0;
  float dir_z = 0;
  if (len > 0) {
    dir_x = wish_x / len;
    dir_z = wish_z / len;
  }
  const float amount = std::min(1.0f, len);
  const float target =
      amount * (Pressed(command.buttons, settings.run_button) ? settings.run_speed : settings.walk_speed);

  const std::array<float, 3>& v = motion.velocity;
  const std::array<float, 3>& g = motion.ground_velocity;
  std::array<float, 3> out{};
  float vy;
  if (motion.ground == 0 && v[1] - g[1] <= 0.1f) {
    float rel_x = v[0] - g[0];
    float rel_z = v[2] - g[2];
    const float speed = std::sqrt(rel_x * rel_x + rel_z * rel_z);
    if (speed > 0) {
      const float drop = std::max(settings.stop_speed, speed) * settings.friction * dt;
      const float scale = std::max(0.0f, speed - drop) / speed;
      rel_x *= scale;
      rel_z *= scale;
    }
    const float add = target - (dir_x * rel_x + dir_z * rel_z);
    if (add > 0) {
      const float gain = std::min(add, target * settings.ground_accel * dt);
      rel_x += dir_x * gain;
      rel_z += dir_z * gain;
    }
    out[0] = g[0] + rel_x;
    out[2] = g[2] + rel_z;
    vy = g[1];
    if (Pressed(command.buttons, settings.jump_button)) vy += settings.jump_speed;
  } else {
    float h_x = v[0];
    float h_z = v[2];
    const float add = std::min(settings.air_speed_cap, target) - (dir_x * h_x + dir_z * h_z);
    if (add > 0) {
      const float gain = std::min(add, target * settings.air_accel * dt);
      h_x += dir_x * gain;
      h_z += dir_z * gain;
    }
    out[0] = h_x;
    out[2] = h_z;
    vy = v[1];
  }
  out[1] = vy - settings.gravity * dt;
  return out;
}

physics::CharacterDesc MakeCharacterDesc(const MoveSettings& settings, const std::array<double, 3>& position) {
  physics::CharacterDesc desc;
  desc.radius = settings.radius;
  desc.height = settings.height;
  desc.max_slope_deg = settings.max_slope_deg;
  desc.step_up = settings.step_up;
  desc.stick_down = settings.stick_down;
  desc.position = position;
  desc.inner_body = 1;
  return desc;
}

}  // namespace kemlin::motion
