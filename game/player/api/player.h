#pragma once

// Player bodies: the components that make an entity a body a human drives, the movement
// settings its character is made from, and the operations that create such a body with its
// physics character. The spawn module makes the local player with them; the player module
// and the listen server use the same operations for the bodies they take over or add.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/ecs/api/motion.h"
#include "engine/ecs/api/traits.h"
#include "engine/physics/api/physics.h"
#include "libs/kecs/api/kecs.h"

namespace kemlin::player {

// π/180 as a float: the settings file gives angles in degrees.
inline constexpr float kRadiansPerDegree = 0.017453292f;

// The movement settings: 23 floats in four groups (body, motion, look, arrow look). Angles
// are radians except max_slope, which stays in degrees. The defaults are those of an
// empty settings file.
struct Movement {
  // Body: the character's capsule and eye.
  float radius = 0.3f;
  float height = 1.8f;
  float eye_height = 1.65f;  // m above the feet
  float max_slope = 50.0f;   // degrees
  float step_up = 0.4f;
  float step_down = 0.5f;
  // Motion.
  float walk_speed = 5.5f;
  float run_speed = 8.0f;
  float ground_accel = 10.0f;
  float air_accel = 2.0f;
  float air_speed_cap = 1.0f;
  float friction = 6.0f;
  float stop_speed = 2.0f;
  float jump_speed = 4.5f;
  float gravity = 9.81f;
  // Look.
  float mouse_scale = 0.044f * kRadiansPerDegree;  // per mouse count
  float stick_turn_rate = 180.0f * kRadiansPerDegree;
  float pitch_limit = 89.0f * kRadiansPerDegree;
  float vertical_fov = 74.0f * kRadiansPerDegree;
  float near_plane = 0.05f;  // m
  // Arrow look.
  float arrow_start_rate = 90.0f * kRadiansPerDegree;
  float arrow_full_rate = 240.0f * kRadiansPerDegree;
  float arrow_ramp_time = 0.3f;  // s
};
static_assert(sizeof(Movement) == 23 * sizeof(float));

// What the physics world makes a walking character from: the capsule, the steepest slope
// (degrees), step up and stick down, the feet position and the inner-body flag.
using MotionState = physics::CharacterDesc;

// Tag of a player body. Adding it adds worldgen::Viewer and relevance::Viewer too.
struct Player {};
// Tag of the body driven on this machine.
struct LocalPlayer {};

// A body's latest command; 16 bytes, little-endian, in this order on the wire.
struct PlayerCommand {
  std::uint32_t tick = 0;
  float yaw = 0;    // radians, −π..π
  float pitch = 0;  // radians, within the pitch limit
  std::int8_t forward = 0;  // −127..127
  std::int8_t right = 0;
  std::uint8_t buttons = 0;  // bits 0 to 5
  std::uint8_t reserved = 0;

  static constexpr std::array<ecs::MemberDecl, 7> Members() {
    return {ecs::Member<std::uint32_t>("tick", offsetof(PlayerCommand, tick)),
            ecs::Member<float>("yaw", offsetof(PlayerCommand, yaw)),
            ecs::Member<float>("pitch", offsetof(PlayerCommand, pitch)),
            ecs::Member<std::int8_t>("forward", offsetof(PlayerCommand, forward)),
            ecs::Member<std::int8_t>("right", offsetof(PlayerCommand, right)),
            ecs::Member<std::uint8_t>("buttons", offsetof(PlayerCommand, buttons)),
            ecs::Member<std::uint8_t>("reserved", offsetof(PlayerCommand, reserved))};
  }
};
static_assert(sizeof(PlayerCommand) == 16);

struct LookAngles {
  float yaw = 0;  // radians
  float pitch = 0;

  static constexpr std::array<ecs::MemberDecl, 2> Members() {
    return {ecs::Member<float>("yaw", offsetof(LookAngles, yaw)),
            ecs::Member<float>("pitch", offsetof(LookAngles, pitch))};
  }
};

// The character's last move. ground: 0 on walkable ground, 1 too steep, 2 touching without
// support, 3 in the air.
struct CharacterMotion {
  ecs::Velocity velocity;
  physics::Vec3 ground_normal{0, 1, 0};
  ecs::Velocity ground_velocity;
  std::uint8_t ground = 3;
  std::uint8_t reserved[3] = {0, 0, 0};

  static constexpr std::array<ecs::MemberDecl, 5> Members() {
    return {ecs::StructMember<ecs::Velocity>("velocity", offsetof(CharacterMotion, velocity)),
            ecs::Member<float>("ground_normal", offsetof(CharacterMotion, ground_normal), 3),
            ecs::StructMember<ecs::Velocity>("ground_velocity", offsetof(CharacterMotion, ground_velocity)),
            ecs::Member<std::uint8_t>("ground", offsetof(CharacterMotion, ground)),
            ecs::Member<std::uint8_t>("reserved", offsetof(CharacterMotion, reserved), 3)};
  }
};
static_assert(sizeof(CharacterMotion) == 40);

// The body's character in the physics world: 1-based, 0 = none.
struct CharacterBody {
  std::uint32_t id = 0;

  static constexpr std::array<ecs::MemberDecl, 1> Members() {
    return {ecs::Member<std::uint32_t>("id", offsetof(CharacterBody, id))};
  }
};

// The body's eye. look_ahead replaces the rotation when look_ahead_valid is nonzero.
struct FirstPersonCamera {
  std::array<double, 3> position{0, 0, 0};
  std::array<float, 4> rotation{0, 0, 0, 1};
  std::array<double, 3> prev_position{0, 0, 0};
  std::array<float, 4> prev_rotation{0, 0, 0, 1};
  float vertical_fov = 1.29f;  // radians
  float near_plane = 0.05f;    // m
  std::array<float, 4> look_ahead{0, 0, 0, 1};
  std::int32_t look_ahead_valid = 0;

  static constexpr std::array<ecs::MemberDecl, 8> Members() {
    return {ecs::Member<double>("position", offsetof(FirstPersonCamera, position), 3),
            ecs::Member<float>("rotation", offsetof(FirstPersonCamera, rotation), 4),
            ecs::Member<double>("prev_position", offsetof(FirstPersonCamera, prev_position), 3),
            ecs::Member<float>("prev_rotation", offsetof(FirstPersonCamera, prev_rotation), 4),
            ecs::Member<float>("vertical_fov", offsetof(FirstPersonCamera, vertical_fov)),
            ecs::Member<float>("near_plane", offsetof(FirstPersonCamera, near_plane)),
            ecs::Member<float>("look_ahead", offsetof(FirstPersonCamera, look_ahead), 4),
            ecs::Member<std::int32_t>("look_ahead_valid", offsetof(FirstPersonCamera, look_ahead_valid))};
  }
};

// Registers the body components with their traits under their full paths: the two viewer
// tags, Player (With both viewers), PlayerCommand, LookAngles, CharacterMotion,
// CharacterBody, FirstPersonCamera, LocalPlayer. Calling it again changes nothing.
void RegisterPlayerComponents(const kecs::world& world);

// The settings of a "KMPM" buffer, or none when the bytes are not one. Absent groups and
// fields take their defaults.
std::optional<Movement> ReadPlayerConfig(std::span<const std::uint8_t> bytes);
// The settings built into the program, read once per process (safe from any thread). A
// built-in buffer that does not read stops the program.
const Movement& BuiltInMovement();

// The turn about +Y by yaw, and that turn followed by the pitch about +X (single precision;
// x, y, z, w).
std::array<float, 4> YawRotation(float yaw);
std::array<float, 4> LookRotation(float yaw, float pitch);

MotionState MakeMotionState(const Movement& movement, const std::array<double, 3>& position);

// Gives `entity` the body components and, with a physics world, a character; with none the
// body has no character (CharacterBody 0). Position is the feet.
kecs::entity SetUpPlayerBody(kecs::entity entity, physics::World* physics, const ecs::Position& position,
                             const LookAngles& look, const Movement& movement);
// A new entity in the world's current scope with Player, the position and the body.
kecs::entity SpawnPlayerBody(const kecs::world& world, physics::World* physics, const ecs::Position& position,
                             const LookAngles& look, const Movement& movement);

// The physics body that stands for a player body: its character's inner body, or
// physics::kNoBody when the id is 0, past the characters, or released (or without physics).
physics::BodyId PlayerPhysicsBody(const physics::World* physics, const CharacterBody& body);

}  // namespace kemlin::player
