#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/physics/api/physics.h"
#include "engine/physics/internal/world_impl.h"

namespace kemlin::physics {
namespace {

const std::vector<float> kCube = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f,
                                  -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  -0.5f, 0.5f, 0.5f,  0.5f, 0.5f, 0.5f};

BodyId Box(World& world, std::array<double, 3> centre, float size, std::uint8_t motion = 0,
           std::array<float, 4> rotation = {0, 0, 0, 1}) {
  return world.AddConvexHullBody(ConvexHullBodyDesc{kCube.data(), 8, size, centre, rotation, motion});
}

// A floor whose top is at `top` over a wide area.
void Floor(World& world, double top) { Box(world, {0, top - 50, 0}, 100); }

// A slab tilted about Z whose top face passes through (x0, 0, 0) and rises toward +X.
void Ramp(World& world, double x0, double degrees) {
  const double a = degrees * M_PI / 180;
  const double nx = -std::sin(a), ny = std::cos(a);
  const double half = 10;
  Box(world, {x0 - nx * half, -ny * half, 0}, 20,
      0, {0, 0, float(std::sin(a / 2)), float(std::cos(a / 2))});
}

CharacterDesc Desc(std::array<double, 3> at) {
  CharacterDesc desc;
  desc.radius = 0.3f;
  desc.height = 1.8f;
  desc.max_slope_deg = 45;
  desc.step_up = 0.4f;
  desc.stick_down = 0.5f;
  desc.position = at;
  return desc;
}

// Walks like a caller would: the fall is in the desired velocity.
std::vector<CharacterState> Walk(World& world, CharacterHandle handle, CharacterState state,
                                 std::array<float, 3> walk, int ticks) {
  std::vector<CharacterState> trace;
  for (int i = 0; i < ticks; ++i) {
    const float fall = (state.ground == 0 ? 0.0f : state.velocity[1]) - 9.81f / 64;
    state = world.UpdateCharacter(handle, state, {walk[0], fall, walk[2]});
    trace.push_back(state);
  }
  return trace;
}

struct Case {
  std::string name;
  std::function<void(World&)> scene;
  CharacterDesc desc;
  std::array<float, 3> walk;
  int ticks;
  std::function<void(const std::vector<CharacterState>&)> check;
};

TEST(Character, ControllerTable) {
  const std::vector<Case> cases = {
      {"step under step_up is climbed",
       [](World& world) { Floor(world, 0); Box(world, {6, 0.3 - 5, 0}, 10); }, Desc({0, 0.05, 0}), {3, 0, 0}, 96,
       [](const auto& t) {
         EXPECT_NEAR(t.back().position[1], 0.3, 0.05);
         EXPECT_GT(t.back().position[0], 2.0);
         EXPECT_EQ(t.back().ground, 0);
       }},
      {"step over step_up blocks",
       [](World& world) { Floor(world, 0); Box(world, {6, 0.5 - 5, 0}, 10); }, Desc({0, 0.05, 0}), {3, 0, 0}, 96,
       [](const auto& t) {
         EXPECT_NEAR(t.back().position[1], 0.0, 0.05);
         EXPECT_LT(t.back().position[0], 1.0 - 0.3 + 0.01);
         EXPECT_GT(t.back().position[0], 1.0 - 0.3 - 0.05);
       }},
      {"slope under max_slope_deg is walked up",
       [](World& world) { Floor(world, 0); Ramp(world, 1, 30); }, Desc({0, 0.05, 0}), {3, 0, 0}, 96,
       [](const auto& t) {
         EXPECT_GT(t.back().position[1], 1.0);
         EXPECT_EQ(t.back().ground, 0);
         EXPECT_NEAR(t.back().ground_normal[1], std::cos(30 * M_PI / 180), 0.02);
       }},
      {"slope over max_slope_deg is not",
       [](World& world) { Floor(world, 0); Ramp(world, 1, 60); }, Desc({0, 0.05, 0}), {3, 0, 0}, 96,
       [](const auto& t) {
         EXPECT_LT(t.back().position[1], 0.45);
         EXPECT_LT(t.back().position[0], 1.5);
       }},
      {"drop within stick_down keeps the ground",
       [](World& world) { Floor(world, -0.3); Box(world, {-8, -10, 0}, 20); }, Desc({0, 0.05, 0}), {3, 0, 0}, 64,
       [](const auto& t) {
         // Over the edge the sphere may rest on it (too steep), but it is never in the air.
         for (std::size_t i = 8; i < t.size(); ++i) EXPECT_LE(t[i].ground, 1) << "tick " << i;
         EXPECT_EQ(t.back().ground, 0);
         EXPECT_NEAR(t.back().position[1], -0.3, 0.05);
       }},
      {"drop beyond stick_down falls",
       [](World& world) { Floor(world, -1.0); Box(world, {-8, -10, 0}, 20); }, Desc({0, 0.05, 0}), {3, 0, 0}, 96,
       [](const auto& t) {
         bool flew = false;
         for (const auto& s : t) flew = flew || s.ground == 3;
         EXPECT_TRUE(flew);
         EXPECT_NEAR(t.back().position[1], -1.0, 0.05);
       }},
      {"slides along a wall",
       [](World& world) { Floor(world, 0); Box(world, {6, 0, 0}, 10); }, Desc({0, 0.05, 0}), {3, 0, 3}, 64,
       [](const auto& t) {
         EXPECT_LT(t.back().position[0], 1.0 - 0.3 + 0.01);
         EXPECT_GT(t.back().position[2], 2.5);
         EXPECT_NEAR(t.back().velocity[0], 0.0f, 1e-3);
       }},
      {"height 0.5 radius 0.3 is a sphere that passes under a bar at 0.7",
       [](World& world) { Floor(world, 0); Box(world, {3, 0.7 + 0.5, 0}, 1); },
       [] { auto d = Desc({0, 0.05, 0}); d.height = 0.5f; return d; }(), {3, 0, 0}, 96,
       [](const auto& t) { EXPECT_GT(t.back().position[0], 4.0); }},
      {"height 0.8 does not pass under the same bar",
       [](World& world) { Floor(world, 0); Box(world, {3, 0.7 + 0.5, 0}, 1); },
       [] { auto d = Desc({0, 0.05, 0}); d.height = 0.8f; return d; }(), {3, 0, 0}, 96,
       [](const auto& t) { EXPECT_LT(t.back().position[0], 2.5); }},
      {"walks through a ragdoll part and an inner body",
       [](World& world) {
         Floor(world, 0);
         world.impl().Add(BuildHull(kCube.data(), 8, 1), {2, 0.5, 0}, 2, {0, 0, 0, 1}, Layer::Ragdoll);
         auto other = Desc({4, 0, 0});
         other.inner_body = 1;
         world.AddCharacter(other);
       },
       Desc({0, 0.05, 0}), {3, 0, 0}, 128,
       [](const auto& t) { EXPECT_GT(t.back().position[0], 5.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world(WorldSettings{});
    c.scene(world);
    const CharacterHandle handle = world.AddCharacter(c.desc);
    CharacterState start;
    start.position = c.desc.position;
    c.check(Walk(world, handle, start, c.walk, c.ticks));
  }
}

TEST(Character, MovingPlatformGivesGroundVelocity) {
  World world(WorldSettings{});
  const BodyId platform = Box(world, {0, -2, 0}, 4, 1);
  BodySlot& slot = world.impl().slots[platform & 0xFFFF];
  slot.body->setLinearVelocity(btVector3(1, 0, 0));
  slot.body->setAngularVelocity(btVector3(0, 1, 0));
  const CharacterHandle handle = world.AddCharacter(Desc({1, 0.01, 0}));
  CharacterState state;
  state.position = {1, 0.01, 0};
  state = Walk(world, handle, state, {0, 0, 0}, 4).back();
  ASSERT_EQ(state.ground, 0);
  EXPECT_NEAR(state.ground_velocity[0], 1.0f, 0.05f);
  EXPECT_NEAR(state.ground_velocity[1], 0.0f, 1e-4f);
  // The spin adds w x r at the contact under the feet, one metre off the axis.
  EXPECT_NEAR(state.ground_velocity[2], -1.0f, 0.05f);
}

TEST(Character, InvalidHandlesAndInputsReturnTheInputUnchanged) {
  World world(WorldSettings{});
  Floor(world, 0);
  const CharacterHandle handle = world.AddCharacter(Desc({0, 0, 0}));
  CharacterState in;
  in.position = {1.5, 2.5, -3.5};
  in.velocity = {1, 2, 3};
  in.ground = 1;
  in.ground_normal = {0.6f, 0.8f, 0};
  in.ground_velocity = {4, 5, 6};
  const auto same = [&](const CharacterState& out) {
    return std::memcmp(&out.position, &in.position, sizeof in.position) == 0 &&
           std::memcmp(&out.velocity, &in.velocity, sizeof in.velocity) == 0 && out.ground == in.ground &&
           std::memcmp(&out.ground_normal, &in.ground_normal, sizeof in.ground_normal) == 0 &&
           std::memcmp(&out.ground_velocity, &in.ground_velocity, sizeof in.ground_velocity) == 0;
  };
  EXPECT_TRUE(same(world.UpdateCharacter(0, in, {1, 0, 0})));
  EXPECT_TRUE(same(world.UpdateCharacter(handle + 1, in, {1, 0, 0})));
  EXPECT_TRUE(same(world.UpdateCharacter(handle, in, {NAN, 0, 0})));
  CharacterState bad = in;
  bad.position[1] = INFINITY;
  const CharacterState out = world.UpdateCharacter(handle, bad, {1, 0, 0});
  EXPECT_TRUE(std::isinf(out.position[1]));
  EXPECT_FALSE(same(world.UpdateCharacter(handle, in, {1, 0, 0})));
  world.RemoveCharacter(handle);
  EXPECT_TRUE(same(world.UpdateCharacter(handle, in, {1, 0, 0})));
}

TEST(Character, InnerBodyIsHitByRaysAndRemovedWithItsCharacter) {
  World world(WorldSettings{});
  const IgnoreSingleBodyFilter any(kNoBody);
  auto with = Desc({0, 0, 0});
  with.inner_body = 1;
  auto without = Desc({0, 0, 5});
  const CharacterHandle a = world.AddCharacter(with);
  const CharacterHandle b = world.AddCharacter(without);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(world.body_count(), 1u);
  const BodyId inner = world.CharacterInnerBody(a);
  ASSERT_NE(inner, kNoBody);
  EXPECT_EQ(world.CharacterInnerBody(b), kNoBody);
  // Along the capsule: hits within its height, misses above it.
  const auto hit = world.CastRay({-5, 1.5, 0}, {10, 0, 0}, any);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->body, static_cast<std::int32_t>(inner));
  EXPECT_NEAR(hit->point[0], -0.3, 1e-3);
  EXPECT_FALSE(world.CastRay({-5, 1.85, 0}, {10, 0, 0}, any).has_value());
  EXPECT_FALSE(world.CastRay({-5, 1.5, 5}, {10, 0, 0}, any).has_value());
  // The inner body follows the character.
  CharacterState state;
  state.position = {0, 0, 0};
  world.UpdateCharacter(a, state, {64, 0, 0});
  const auto moved = world.CastRay({-5, 1.5, 0}, {10, 0, 0}, any);
  ASSERT_TRUE(moved.has_value());
  EXPECT_NEAR(moved->point[0], 0.7, 1e-3);

  world.RemoveCharacter(0);
  world.RemoveCharacter(7);
  EXPECT_EQ(world.body_count(), 1u);
  world.RemoveCharacter(a);
  world.RemoveCharacter(a);
  EXPECT_EQ(world.body_count(), 0u);
  EXPECT_EQ(world.CharacterInnerBody(a), kNoBody);
  EXPECT_FALSE(world.CastRay({-5, 1.5, 0}, {10, 0, 0}, any).has_value());
  // Handles are never reused.
  EXPECT_EQ(world.AddCharacter(with), 3u);
}

}  // namespace
}  // namespace kemlin::physics
