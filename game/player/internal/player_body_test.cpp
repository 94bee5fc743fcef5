#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/relevance/api/relevance.h"
#include "game/player/api/player.h"
#include "game/player/internal/movement_embedded.h"
#include "game/player/internal/movement_generated.h"
#include "game/worldgen/api/terrain_chunks.h"

namespace kemlin::player {
namespace {

std::vector<std::uint8_t> Built(const std::function<void(flatbuffers::FlatBufferBuilder&)>& build) {
  flatbuffers::FlatBufferBuilder fbb;
  build(fbb);
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

std::vector<std::uint8_t> BuiltInBytes() {
  const auto bytes = embedded::movement_default();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return {data, data + bytes.size()};
}

TEST(MovementConfig, BuiltInSettingsAreTheDefaults) {
  const std::vector<std::uint8_t> bytes = BuiltInBytes();
  EXPECT_EQ(bytes.size(), 60u);  // four empty groups sharing one vtable
  const std::optional<Movement> read = ReadPlayerConfig(bytes);
  ASSERT_TRUE(read);
  const Movement& m = BuiltInMovement();
  EXPECT_EQ(std::memcmp(&*read, &m, sizeof(Movement)), 0);
  EXPECT_EQ(m.radius, 0.3f);
  EXPECT_EQ(m.height, 1.8f);
  EXPECT_EQ(m.eye_height, 1.65f);
  EXPECT_EQ(m.max_slope, 50.0f);  // kept in degrees
  EXPECT_EQ(m.step_up, 0.4f);
  EXPECT_EQ(m.step_down, 0.5f);
  EXPECT_EQ(m.gravity, 9.81f);
  EXPECT_FLOAT_EQ(m.vertical_fov, 1.2915436f);
  EXPECT_FLOAT_EQ(m.pitch_limit, 1.553343f);
  EXPECT_FLOAT_EQ(m.stick_turn_rate, 3.1415927f);
  EXPECT_FLOAT_EQ(m.mouse_scale, 0.00076794485f);
  EXPECT_FLOAT_EQ(m.arrow_full_rate, 4.1887903f);
  EXPECT_EQ(m.near_plane, 0.05f);
  EXPECT_EQ(m.arrow_ramp_time, 0.3f);
  // The struct's own defaults agree with an empty file's.
  const Movement defaults;
  EXPECT_EQ(std::memcmp(&defaults, &m, sizeof(Movement)), 0);
}

TEST(MovementConfig, FieldsAndGroupsAsTable) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::function<void(const std::optional<Movement>&)> check;
  };
  const std::vector<std::uint8_t> builtin = BuiltInBytes();
  std::vector<std::uint8_t> renamed = builtin;
  renamed[4] = 'X';
  const std::vector<Case> cases = {
      {"another identifier", renamed, [](const auto& m) { EXPECT_FALSE(m); }},
      {"11 bytes", std::vector<std::uint8_t>(builtin.begin(), builtin.begin() + 11),
       [](const auto& m) { EXPECT_FALSE(m); }},
      {"cut short", std::vector<std::uint8_t>(builtin.begin(), builtin.end() - 8),
       [](const auto& m) { EXPECT_FALSE(m); }},
      {"empty", {}, [](const auto& m) { EXPECT_FALSE(m); }},
      {"a body without height",
       Built([](flatbuffers::FlatBufferBuilder& fbb) {
         config::BodyBuilder body(fbb);
         body.add_radius(0.45f);
         const auto b = body.Finish();
         config::FinishMovementConfigBuffer(fbb, config::CreateMovementConfig(fbb, b));
       }),
       [](const auto& m) {
         ASSERT_TRUE(m);
         EXPECT_EQ(m->radius, 0.45f);
         EXPECT_EQ(m->height, 1.8f);
       }},
      {"no groups at all",
       Built([](flatbuffers::FlatBufferBuilder& fbb) {
         config::FinishMovementConfigBuffer(fbb, config::CreateMovementConfig(fbb));
       }),
       [](const auto& m) {
         ASSERT_TRUE(m);
         EXPECT_EQ(std::memcmp(&*m, &BuiltInMovement(), sizeof(Movement)), 0);
       }},
      {"look values in degrees",
       Built([](flatbuffers::FlatBufferBuilder& fbb) {
         const auto look = config::CreateLook(fbb, 0.1f, 90.0f, 80.0f, 60.0f, 0.1f);
         const auto arrow = config::CreateArrowLook(fbb, 45.0f, 180.0f, 0.5f);
         const auto body = config::CreateBody(fbb, 0.3f, 1.8f, 1.65f, 40.0f);
         config::FinishMovementConfigBuffer(fbb, config::CreateMovementConfig(fbb, body, 0, look, arrow));
       }),
       [](const auto& m) {
         ASSERT_TRUE(m);
         EXPECT_EQ(m->pitch_limit, 80.0f * kRadiansPerDegree);
         EXPECT_EQ(m->vertical_fov, 60.0f * kRadiansPerDegree);
         EXPECT_EQ(m->near_plane, 0.1f);
         EXPECT_EQ(m->arrow_ramp_time, 0.5f);
         EXPECT_EQ(m->arrow_start_rate, 45.0f * kRadiansPerDegree);
         EXPECT_EQ(m->max_slope, 40.0f);
         EXPECT_EQ(m->walk_speed, 5.5f);
       }},
      {"without identifier",
       Built([](flatbuffers::FlatBufferBuilder& fbb) { fbb.Finish(config::CreateMovementConfig(fbb)); }),
       [](const auto& m) { EXPECT_FALSE(m); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(ReadPlayerConfig(c.bytes));
  }
}

TEST(PlayerComponents, PlayerBringsBothViewersAndRegisteringTwiceChangesNothing) {
  kecs::world world;
  RegisterPlayerComponents(world);
  RegisterPlayerComponents(world);
  const kecs::entity body = world.entity().add<Player>();
  EXPECT_TRUE(body.has<worldgen::Viewer>());
  EXPECT_TRUE(body.has<relevance::Viewer>());

  struct Case {
    kecs::entity_t component;
    ecs::ComponentTraits expected;
  };
  const Case cases[] = {
      {world.id<Player>(), {.persistent = true, .scope = 3}},
      {world.id<PlayerCommand>(), {.scope = 1}},
      {world.id<LookAngles>(), {.persistent = true, .scope = 3, .predicted = true}},
      {world.id<CharacterMotion>(), {.persistent = true, .scope = 3, .predicted = true}},
      {world.id<CharacterBody>(), {.derived = true}},
      {world.id<FirstPersonCamera>(), {.local = true}},
      {world.id<LocalPlayer>(), {.local = true}},
      {world.id<worldgen::Viewer>(), {.derived = true}},
      {world.id<relevance::Viewer>(), {.derived = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(world.entity(c.component).path());
    EXPECT_EQ(ecs::TraitsOf(world, c.component), c.expected);
  }
  EXPECT_EQ(world.entity(world.id<Player>()).path(), "::kemlin::player::Player");
  EXPECT_EQ(world.entity(world.id<PlayerCommand>()).path(), "::kemlin::player::PlayerCommand");
  EXPECT_NE(world.lookup("::kemlin::player::CharacterBody::id").id(), 0u);
}

TEST(PlayerBody, BuiltInSettingsMakeTheStandardBody) {
  physics::World physics(physics::WorldSettings{});
  kecs::world world;
  RegisterPlayerComponents(world);
  const Movement& m = BuiltInMovement();
  const kecs::entity body = SpawnPlayerBody(world, &physics, ecs::Position{10, 20.5, -3}, LookAngles{}, m);

  EXPECT_TRUE(body.has<Player>());
  EXPECT_TRUE(body.has<worldgen::Viewer>());
  EXPECT_TRUE(body.has<ecs::Velocity>());
  ASSERT_TRUE(body.has<CharacterBody>());
  EXPECT_EQ(body.get<CharacterBody>()->id, 1u);  // the first character of a fresh world
  const FirstPersonCamera* camera = body.get<FirstPersonCamera>();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->position[0], 10.0);
  EXPECT_EQ(camera->position[1], 20.5 + static_cast<double>(1.65f));
  EXPECT_EQ(camera->position[2], -3.0);
  EXPECT_EQ(camera->prev_position, camera->position);
  EXPECT_FLOAT_EQ(camera->vertical_fov, 1.2915436f);
  EXPECT_EQ(camera->near_plane, 0.05f);
  EXPECT_EQ(camera->look_ahead, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(camera->look_ahead_valid, 0);

  const CharacterMotion* motion = body.get<CharacterMotion>();
  ASSERT_NE(motion, nullptr);
  EXPECT_EQ(motion->ground, 3);
  EXPECT_EQ(motion->ground_normal.y, 1.0f);
  EXPECT_EQ(motion->velocity.x, 0.0f);
  const PlayerCommand* command = body.get<PlayerCommand>();
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->tick, 0u);

  const MotionState state = MakeMotionState(m, {1, 2, 3});
  EXPECT_EQ(state.radius, 0.3f);
  EXPECT_EQ(state.height, 1.8f);
  EXPECT_EQ(state.max_slope_deg, 50.0f);
  EXPECT_EQ(state.step_up, 0.4f);
  EXPECT_EQ(state.stick_down, 0.5f);
  EXPECT_EQ(state.inner_body, 1);
  EXPECT_EQ(state.position, (std::array<double, 3>{1, 2, 3}));
}

TEST(PlayerBody, LookAnglesTurnTheBodyAboutYOnly) {
  struct Case {
    float yaw, pitch;
    std::array<float, 4> body, camera;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {0, 0, {0, 0, 0, 1}, {0, 0, 0, 1}},
      {1.5707964f, 0, {0, h, 0, h}, {0, h, 0, h}},
      {0, -0.5f, {0, 0, 0, 1}, {std::sin(-0.25f), 0, 0, std::cos(-0.25f)}},
      {1.0f, 0.4f, {0, std::sin(0.5f), 0, std::cos(0.5f)},
       {std::cos(0.5f) * std::sin(0.2f), std::sin(0.5f) * std::cos(0.2f), -std::sin(0.5f) * std::sin(0.2f),
        std::cos(0.5f) * std::cos(0.2f)}},
  };
  physics::World physics(physics::WorldSettings{});
  kecs::world world;
  RegisterPlayerComponents(world);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch);
    const kecs::entity body =
        SpawnPlayerBody(world, &physics, ecs::Position{}, LookAngles{c.yaw, c.pitch}, BuiltInMovement());
    const ecs::Rotation* r = body.get<ecs::Rotation>();
    ASSERT_NE(r, nullptr);
    const std::array<float, 4> rotation{r->x, r->y, r->z, r->w};
    const FirstPersonCamera* camera = body.get<FirstPersonCamera>();
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(rotation[i], c.body[i], 1e-6f) << i;
      EXPECT_NEAR(camera->rotation[i], c.camera[i], 1e-6f) << i;
      EXPECT_EQ(camera->prev_rotation[i], camera->rotation[i]);
    }
    EXPECT_EQ(body.get<LookAngles>()->yaw, c.yaw);
    EXPECT_EQ(body.get<LookAngles>()->pitch, c.pitch);
    EXPECT_EQ(body.get<PlayerCommand>()->yaw, c.yaw);
    EXPECT_EQ(body.get<PlayerCommand>()->pitch, c.pitch);
  }
}

TEST(PlayerBody, PhysicsBodyOfACharacterAsTable) {
  physics::World physics(physics::WorldSettings{});
  kecs::world world;
  RegisterPlayerComponents(world);
  const kecs::entity first = SpawnPlayerBody(world, &physics, ecs::Position{}, LookAngles{}, BuiltInMovement());
  const kecs::entity second =
      SpawnPlayerBody(world, &physics, ecs::Position{5, 0, 0}, LookAngles{}, BuiltInMovement());
  EXPECT_EQ(second.get<CharacterBody>()->id, 2u);
  const physics::BodyId inner = PlayerPhysicsBody(&physics, *first.get<CharacterBody>());
  EXPECT_NE(inner, physics::kNoBody);
  EXPECT_EQ(inner, physics.CharacterInnerBody(1));
  physics.RemoveCharacter(2);

  struct Case {
    const char* name;
    const physics::World* physics;
    std::uint32_t id;
    bool found;
  };
  const Case cases[] = {
      {"live character", &physics, 1, true},
      {"no character", &physics, 0, false},
      {"past the characters", &physics, 3, false},
      {"released", &physics, 2, false},
      {"no physics", nullptr, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const physics::BodyId body = PlayerPhysicsBody(c.physics, CharacterBody{c.id});
    if (c.found) {
      EXPECT_NE(body, physics::kNoBody);
    } else {
      EXPECT_EQ(body, physics::kNoBody);
    }
  }

  // Without a physics world the body is made with no character.
  const kecs::entity bare = SpawnPlayerBody(world, nullptr, ecs::Position{}, LookAngles{}, BuiltInMovement());
  EXPECT_EQ(bare.get<CharacterBody>()->id, 0u);
}

}  // namespace
}  // namespace kemlin::player
