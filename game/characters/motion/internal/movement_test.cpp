#include "game/characters/motion/api/movement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kemlin::motion {
namespace {

constexpr float kDt = 1.0f / 64.0f;

MoveSettings Settings() {
  MoveSettings s;
  s.walk_speed = 4;
  s.run_speed = 8;
  s.ground_accel = 10;
  s.air_accel = 2;
  s.air_speed_cap = 1;
  s.friction = 6;
  s.stop_speed = 1;
  s.jump_speed = 5;
  s.gravity = 9.81f;
  s.jump_button = 0;
  s.run_button = 1;
  return s;
}

MoveMotion Motion(std::array<float, 3> v, std::uint8_t ground, std::array<float, 3> g = {0, 0, 0}) {
  MoveMotion m;
  m.velocity = v;
  m.ground = ground;
  m.ground_velocity = g;
  return m;
}

struct Case {
  std::string name;
  MoveSettings settings;
  MoveMotion motion;
  MoveCommand command;
  std::array<float, 3> expected;
};

TEST(StepVelocity, Table) {
  const MoveSettings base = Settings();
  const float fall = -9.81f * kDt;
  MoveSettings fast_ground = base;
  fast_ground.ground_accel = 1000;
  MoveSettings low_cap = base;
  low_cap.air_accel = 10;
  MoveSettings high_cap = low_cap;
  high_cap.air_speed_cap = 50;
  MoveSettings no_run = fast_ground;
  no_run.run_button = 8;
  MoveSettings no_jump = base;
  no_jump.jump_button = 9;
  const float d = std::sqrt(0.5f);
  const std::vector<Case> cases = {
      {"no input on the ground only slows by friction", base, Motion({2, 0, 0}, 0), {}, {2 - 2 * 6 * kDt, fall, 0}},
      {"no input in the air keeps the horizontal velocity", base, Motion({2, 1, -3}, 3), {}, {2, 1 + fall, -3}},
      {"friction below stop_speed stops without reversing", base, Motion({0.05f, 0, 0}, 0), {}, {0, fall, 0}},
      {"diagonal full deflection is not faster", fast_ground, Motion({0, 0, 0}, 0), {0, 127, 127, 0},
       {4 * d, fall, -4 * d}},
      {"yaw 0 forward walks toward -Z", fast_ground, Motion({0, 0, 0}, 0), {0, 127, 0, 0}, {0, fall, -4}},
      {"yaw pi/2 forward walks toward -X", fast_ground, Motion({0, 0, 0}, 0), {float(M_PI / 2), 127, 0, 0},
       {-4, fall, 0}},
      {"run button picks the run speed", fast_ground, Motion({0, 0, 0}, 0), {0, 0, 127, 0b10}, {8, fall, 0}},
      {"run_button 8 never runs", no_run, Motion({0, 0, 0}, 0), {0, 0, 127, 0xFE}, {4, fall, 0}},
      {"acceleration on the ground is limited to target * accel * dt", base, Motion({0, 0, 0}, 0),
       {0, 0, 127, 0}, {4 * 10 * kDt, fall, 0}},
      {"jump on the ground adds jump_speed", base, Motion({0, 0, 0}, 0), {0, 0, 0, 0b1}, {0, 5 + fall, 0}},
      {"jump_button 9 never jumps", no_jump, Motion({0, 0, 0}, 0), {0, 0, 0, 0xFF}, {0, fall, 0}},
      {"rising 0.2 m/s faster than the ground moves by air rules and cannot jump", base,
       Motion({2, 0.7f, 0}, 0, {0, 0.5f, 0}), {0, 0, 0, 0b1}, {2, 0.7f + fall, 0}},
      {"rising 0.05 m/s faster still walks", base, Motion({0, 0.55f, 0}, 0, {0, 0.5f, 0}), {}, {0, 0.5f + fall, 0}},
      {"ground 1 moves by air rules", base, Motion({2, -1, 0}, 1), {}, {2, -1 + fall, 0}},
      {"air target above the cap reaches only the cap", low_cap, Motion({0, 0, 0}, 3), {0, 0, 127, 0b10},
       {1, fall, 0}},
      {"air acceleration runs at the uncapped target's rate", high_cap, Motion({0, 0, 0}, 3), {0, 0, 127, 0b10},
       {8 * 10 * kDt, fall, 0}},
      {"gravity applies on a rising ground too", base, Motion({0, 0, 0}, 0, {0, 0.3f, 0}), {}, {0, 0.3f + fall, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = StepVelocity(c.settings, c.motion, c.command, kDt);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.expected[i], 1e-5f) << "axis " << i;
  }
}

TEST(StepVelocity, NoInputOnAMovingGroundComesToRestWithTheGround) {
  const MoveSettings s = Settings();
  MoveMotion m = Motion({-1, 0, 0.5f}, 0, {2, 0, 0});
  for (int i = 0; i < 256; ++i) {
    const auto v = StepVelocity(s, m, {}, kDt);
    m.velocity = {v[0], 0, v[2]};
  }
  EXPECT_NEAR(m.velocity[0], 2.0f, 1e-4f);
  EXPECT_NEAR(m.velocity[2], 0.0f, 1e-4f);
}

TEST(MakeCharacterDesc, CopiesTheCapsuleAndGivesAnInnerBody) {
  MoveSettings s = Settings();
  s.radius = 0.35f;
  s.height = 1.7f;
  s.max_slope_deg = 40;
  s.step_up = 0.3f;
  s.stick_down = 0.6f;
  const physics::CharacterDesc d = MakeCharacterDesc(s, {1.5, -2.25, 1e6});
  EXPECT_EQ(d.radius, 0.35f);
  EXPECT_EQ(d.height, 1.7f);
  EXPECT_EQ(d.max_slope_deg, 40.0f);
  EXPECT_EQ(d.step_up, 0.3f);
  EXPECT_EQ(d.stick_down, 0.6f);
  EXPECT_EQ(d.position, (std::array<double, 3>{1.5, -2.25, 1e6}));
  EXPECT_EQ(d.inner_body, 1);
}

}  // namespace
}  // namespace kemlin::motion
