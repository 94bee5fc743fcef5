#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/relevance/api/relevance.h"
#include "game/characters/motion/api/movement.h"
#include "game/player/api/player.h"
#include "game/player/internal/movement_embedded.h"
#include "game/player/internal/movement_generated.h"
#include "game/worldgen/api/terrain_chunks.h"

namespace kemlin::player {
namespace {

kecs::entity RegisterDerived(kecs::entity component) { return ecs::AddTrait<ecs::trait::Derived>(component); }

kecs::entity RegisterBodyState(kecs::entity component) {
  ecs::AddTrait<ecs::trait::Persistent>(component);
  return ecs::SetReplicated(component, ecs::kScopeRelevant);
}

}  // namespace

void RegisterPlayerComponents(const kecs::world& world) {
  const kecs::entity chunk_viewer = RegisterDerived(ecs::Register<worldgen::Viewer>(world));
  const kecs::entity relevance_viewer = RegisterDerived(ecs::Register<relevance::Viewer>(world));
  kecs::entity player = RegisterBodyState(ecs::Register<Player>(world));
  if (!player.has(kecs::With, chunk_viewer.id())) player.add(kecs::With, chunk_viewer.id());
  if (!player.has(kecs::With, relevance_viewer.id())) player.add(kecs::With, relevance_viewer.id());

  const kecs::entity command = ecs::SetReplicated(ecs::Register<PlayerCommand>(world), ecs::kScopeController);
  // Both members exist: the table above names them.
  (void)ecs::SetAngle(command, "yaw", 16);
  (void)ecs::SetAngle(command, "pitch", 16);
  ecs::AddTrait<ecs::trait::Predicted>(RegisterBodyState(ecs::Register<LookAngles>(world)));
  ecs::AddTrait<ecs::trait::Predicted>(RegisterBodyState(ecs::Register<CharacterMotion>(world)));
  RegisterDerived(ecs::Register<CharacterBody>(world));
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<FirstPersonCamera>(world));
  ecs::AddTrait<ecs::trait::Local>(ecs::Register<LocalPlayer>(world));
}

std::optional<Movement> ReadPlayerConfig(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !config::MovementConfigBufferHasIdentifier(bytes.data())) return std::nullopt;
  flatbuffers::Verifier::Options options;
  options.max_depth = 64;
  options.max_tables = 1'000'000;
  options.check_alignment = true;
  flatbuffers::Verifier verifier(bytes.data(), bytes.size(), options);
  if (!config::VerifyMovementConfigBuffer(verifier)) return std::nullopt;
  const config::MovementConfig* root = config::GetMovementConfig(bytes.data());
  Movement m;
  if (const config::Body* body = root->body()) {
    m.radius = body->radius();
    m.height = body->height();
    m.eye_height = body->eye_height();
    m.max_slope = body->max_slope();
    m.step_up = body->step_up();
    m.step_down = body->step_down();
  }
  if (const config::Motion* motion = root->motion()) {
    m.walk_speed = motion->walk_speed();
    m.run_speed = motion->run_speed();
    m.ground_accel = motion->ground_accel();
    m.air_accel = motion->air_accel();
    m.air_speed_cap = motion->air_speed_cap();
    m.friction = motion->friction();
    m.stop_speed = motion->stop_speed();
    m.jump_speed = motion->jump_speed();
    m.gravity = motion->gravity();
  }
  if (const config::Look* look = root->look()) {
    m.mouse_scale = look->degrees_per_count() * kRadiansPerDegree;
    m.stick_turn_rate = look->stick_turn_rate() * kRadiansPerDegree;
    m.pitch_limit = look->pitch_limit() * kRadiansPerDegree;
    m.vertical_fov = look->vertical_fov() * kRadiansPerDegree;
    m.near_plane = look->near_plane();
  }
  if (const config::ArrowLook* arrow = root->arrow_look()) {
    m.arrow_start_rate = arrow->arrow_start_rate() * kRadiansPerDegree;
    m.arrow_full_rate = arrow->arrow_full_rate() * kRadiansPerDegree;
    m.arrow_ramp_time = arrow->arrow_ramp_time();
  }
  return m;
}

const Movement& BuiltInMovement() {
  static const Movement movement = [] {
    const std::span<const std::byte> bytes = embedded::movement_default();
    const std::optional<Movement> read =
        ReadPlayerConfig({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!read) {
      std::fputs("player: the built-in movement settings are not a movement config\n", stderr);
      std::abort();
    }
    return *read;
  }();
  return movement;
}

std::array<float, 4> YawRotation(float yaw) {
  return {0.0f, std::sin(yaw / 2.0f), 0.0f, std::cos(yaw / 2.0f)};
}

std::array<float, 4> LookRotation(float yaw, float pitch) {
  const float sy = std::sin(yaw / 2.0f);
  const float cy = std::cos(yaw / 2.0f);
  const float sp = std::sin(pitch / 2.0f);
  const float cp = std::cos(pitch / 2.0f);
  return {cy * sp, sy * cp, -sy * sp, cy * cp};
}

MotionState MakeMotionState(const Movement& movement, const std::array<double, 3>& position) {
  motion::MoveSettings capsule;
  capsule.radius = movement.radius;
  capsule.height = movement.height;
  capsule.max_slope_deg = movement.max_slope;
  capsule.step_up = movement.step_up;
  capsule.stick_down = movement.step_down;
  return motion::MakeCharacterDesc(capsule, position);
}

kecs::entity SetUpPlayerBody(kecs::entity entity, physics::World* physics, const ecs::Position& position,
                             const LookAngles& look, const Movement& movement) {
  const std::array<float, 4> yaw = YawRotation(look.yaw);
  const std::array<float, 4> eye_turn = LookRotation(look.yaw, look.pitch);
  entity.add<ecs::Velocity>();
  entity.set(ecs::Rotation{yaw[0], yaw[1], yaw[2], yaw[3]});
  entity.set(look);
  entity.set(PlayerCommand{0, look.yaw, look.pitch, 0, 0, 0, 0});
  entity.set(CharacterMotion{});
  const std::array<double, 3> feet{position.x, position.y, position.z};
  const physics::CharacterHandle character =
      physics != nullptr ? physics->AddCharacter(MakeMotionState(movement, feet)) : 0;
  entity.set(CharacterBody{character});
  FirstPersonCamera camera;
  camera.position = {position.x, position.y + static_cast<double>(movement.eye_height), position.z};
  camera.rotation = eye_turn;
  camera.prev_position = camera.position;
  camera.prev_rotation = eye_turn;
  camera.vertical_fov = movement.vertical_fov;
  camera.near_plane = movement.near_plane;
  entity.set(camera);
  return entity;
}

kecs::entity SpawnPlayerBody(const kecs::world& world, physics::World* physics, const ecs::Position& position,
                             const LookAngles& look, const Movement& movement) {
  kecs::entity body = world.entity();
  body.add<Player>();
  body.set(position);
  return SetUpPlayerBody(body, physics, position, look, movement);
}

physics::BodyId PlayerPhysicsBody(const physics::World* physics, const CharacterBody& body) {
  if (physics == nullptr || body.id == 0) return physics::kNoBody;
  return physics->CharacterInnerBody(body.id);
}

}  // namespace kemlin::player
