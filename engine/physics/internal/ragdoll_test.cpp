#include <gtest/gtest.h>
#include <xxhash.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/physics/api/physics.h"
#include "engine/physics/internal/ragdoll.h"
#include "engine/physics/internal/shape_impl.h"
#include "engine/jobs/tests/test_pool.h"
#include "engine/physics/internal/world_impl.h"

namespace kemlin::physics {

using jobs::test::TestPool;
namespace {

RagdollPart Part(std::uint8_t parent, std::array<float, 3> joint, std::array<float, 3> tip, float mass = 2) {
  RagdollPart p;
  p.parent = parent;
  p.joint = joint;
  p.tip = tip;
  p.radius_m = 0.08f;
  p.mass_kg = mass;
  p.swing_deg = 60;
  p.twist_deg = 20;
  return p;
}

// Pelvis up, a thigh down, a chest up and an arm out sideways from the chest: the hand end
// of the arm and the thigh are not neighbours.
std::vector<RagdollPart> Body() {
  return {Part(255, {0, 1, 0}, {0, 1.2f, 0}, 10), Part(0, {0, 1, 0}, {0, 0.5f, 0}, 6),
          Part(0, {0, 1.2f, 0}, {0, 1.6f, 0}, 12), Part(2, {0, 1.5f, 0}, {0.6f, 1.5f, 0}, 2)};
}

RagdollHandle Build(World& world, const std::vector<RagdollPart>& parts, std::array<double, 3> at = {0, 0, 0},
                    std::array<float, 4> rotation = {0, 0, 0, 1}) {
  return world.BuildRagdoll(RagdollDesc{parts.data(), parts.size(), at, rotation, 20, 1});
}

BodyState ReadRoot(const World& world, RagdollHandle handle) {
  BodyState state;
  world.ReadRagdoll(handle, &state, 1);
  return state;
}

// Drive targets are brought inside the joint's cone and twist before the motor chases them.
// Each joint's heavier side is at most eight times its lighter one; the ragdoll keeps its
// total mass.
TEST(Ragdoll, PartMassRatiosAreStabilised) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> parents;
    std::vector<btScalar> in, want;
  };
  const Case cases[] = {
      {"within the ratio", {255, 0, 1}, {10, 2, 1.5}, {10, 2, 1.5}},
      // 100, 1, 1 -> 100, 12.5, 1.5625 (114.0625 in all), scaled back to 102.
      {"light chain under a heavy root", {255, 0, 1}, {100, 1, 1},
       {100 * 102 / 114.0625, 12.5 * 102 / 114.0625, 1.5625 * 102 / 114.0625}},
      // A heavy child raises its parent, which then raises the root: 1, 1, 64 -> 1, 8, 64.
      {"heavy leaf raises its ancestors", {255, 0, 1}, {1, 1, 64}, {66 * 1 / 73.0, 66 * 8 / 73.0, 66 * 64 / 73.0}},
      {"a non-finite mass is left to the build's refusal", {255, 0}, {1, NAN}, {1, NAN}},
  };
  for (const Case& c : cases) {
    std::vector<RagdollPart> parts(c.parents.size());
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i].parent = c.parents[i];
    std::vector<btScalar> masses = c.in;
    StabiliseMassRatios(parts.data(), masses);
    for (std::size_t i = 0; i < masses.size(); ++i) {
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(masses[i])) << c.name;
      } else {
        EXPECT_NEAR(masses[i], c.want[i], 1e-9) << c.name << " part " << i;
      }
    }
  }
}

TEST(Ragdoll, DriveTargetsAreClampedIntoTheJointLimits) {
  const btScalar deg = SIMD_PI / 180;
  const btVector3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  struct Case {
    const char* name;
    btQuaternion in;
    btQuaternion want;
  };
  const Case cases[] = {
      {"rest", btQuaternion::getIdentity(), btQuaternion::getIdentity()},
      {"inside", btQuaternion(y, 20 * deg) * btQuaternion(x, 10 * deg), btQuaternion(y, 20 * deg) * btQuaternion(x, 10 * deg)},
      {"twist beyond", btQuaternion(x, 60 * deg), btQuaternion(x, 30 * deg)},
      {"twist beyond, other way", btQuaternion(x, -170 * deg), btQuaternion(x, -30 * deg)},
      {"swing beyond", btQuaternion(z, 90 * deg), btQuaternion(z, 45 * deg)},
      {"both beyond", btQuaternion(y, -80 * deg) * btQuaternion(x, 50 * deg), btQuaternion(y, -45 * deg) * btQuaternion(x, 30 * deg)},
      {"negated input", -btQuaternion(z, 90 * deg), btQuaternion(z, 45 * deg)},
      {"negated rest", -btQuaternion::getIdentity(), btQuaternion::getIdentity()},
  };
  for (const Case& c : cases) {
    const btQuaternion got = ClampToJointLimits(c.in, 45 * deg, 30 * deg);
    EXPECT_NEAR(std::abs(got.dot(c.want)), 1.0, 1e-6) << c.name;
    EXPECT_GE(got.dot(c.in), 0) << c.name << ": keeps the input's sign";
  }
}

TEST(Ragdoll, RefusedDescsReturnZeroAndUseNoHandle) {
  World world(WorldSettings{});
  const std::vector<RagdollPart> body = Body();
  std::vector<RagdollPart> many(65, Part(0, {0, 0, 0}, {0, 1, 0}));
  many[0].parent = 255;
  std::vector<RagdollPart> bad_root = body;
  bad_root[0].parent = 0;
  std::vector<RagdollPart> second_root = body;
  second_root[1].parent = 255;
  std::vector<RagdollPart> forward(6, Part(0, {0, 0, 0}, {0, 1, 0}));
  forward[0].parent = 255;
  forward[3].parent = 5;
  struct Case {
    std::string name;
    const std::vector<RagdollPart>* parts;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {{"no parts", &body, 0},
                                   {"65 parts", &many, 65},
                                   {"root with a parent", &bad_root, 4},
                                   {"second root", &second_root, 4},
                                   {"part 3 names part 5", &forward, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(world.BuildRagdoll(RagdollDesc{c.parts->data(), c.count, {0, 0, 0}, {0, 0, 0, 1}, 20, 1}), 0u);
    EXPECT_EQ(world.body_count(), 0u);
    EXPECT_EQ(world.ragdoll_count(), 0u);
  }
  EXPECT_EQ(world.BuildRagdoll(RagdollDesc{}), 0u);
  many.resize(64);
  EXPECT_EQ(Build(world, many), 1u);
}

TEST(Ragdoll, HandlesAreNeverReusedAndRagdollOfFollowsThem) {
  World world(WorldSettings{});
  const float heights[4] = {0, 0, 0, 0};
  const BodyId terrain =
      world.AddBody(World::HeightFieldShape(HeightFieldDesc{heights, 4, 2, {10, 1, 10}}), {-5, 0, -5}, 0,
                    {0, 0, 0, 1});
  const std::vector<RagdollPart> body = Body();
  for (RagdollHandle expected = 1; expected <= 6; ++expected) EXPECT_EQ(Build(world, body, {0, 5.0 * expected, 0}), expected);
  const RagdollHandle a = Build(world, body, {10, 0, 0});
  const RagdollHandle b = Build(world, body, {20, 0, 0});
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 8u);
  const std::vector<BodyId> parts = world.RagdollParts(a);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(world.RagdollOf(parts[3]), 7u);
  EXPECT_EQ(world.RagdollOf(terrain), 0u);
  EXPECT_EQ(world.RagdollOf(kNoBody), 0u);
  world.RemoveRagdoll(a);
  world.RemoveRagdoll(a);
  world.RemoveRagdoll(0);
  world.RemoveRagdoll(99);
  EXPECT_EQ(world.RagdollOf(parts[3]), 0u);
  EXPECT_TRUE(world.RagdollParts(a).empty());
  EXPECT_EQ(world.RagdollParts(b).size(), 4u);
  EXPECT_EQ(world.RagdollOf(world.RagdollParts(b)[0]), 8u);
  EXPECT_EQ(Build(world, body), 9u);
  EXPECT_EQ(world.ragdoll_count(), 8u);
  EXPECT_EQ(world.body_count(), 1u + 8u * 4u);
  // Reading a removed ragdoll writes nothing.
  BodyState state;
  state.position = {7, 7, 7};
  world.ReadRagdoll(a, &state, 1);
  EXPECT_EQ(state.position[0], 7);
}

TEST(Ragdoll, PartShapesPosesAndCollisionPairs) {
  World world(WorldSettings{});
  std::vector<RagdollPart> parts = Body();
  parts.push_back(Part(1, {0, 0.5f, 0}, {0, 0.5f, 0}, 0));  // joint and tip coincide, no mass
  parts.back().radius_m = 0;
  parts.push_back(Part(1, {0, 0.5f, 0}, {0, 0.5f, 0.3f}));
  // A half turn about Y: parts facing +Z in the body's frame face -Z in the world.
  const RagdollHandle handle = Build(world, parts, {1, 2, 3}, {0, 1, 0, 0});
  ASSERT_NE(handle, 0u);
  std::vector<BodyState> states(parts.size() + 2);
  for (auto& s : states) s.position = {-9, -9, -9};
  world.ReadRagdoll(handle, states.data(), states.size());
  EXPECT_EQ(states[parts.size()].position[0], -9);  // past the parts: untouched
  // Root centre (0, 1.1, 0) turned and moved.
  EXPECT_NEAR(states[0].position[0], 1, 1e-6);
  EXPECT_NEAR(states[0].position[1], 3.1, 1e-6);
  EXPECT_NEAR(states[0].position[2], 3, 1e-6);
  // The foot-forward part's centre (0, 0.5, 0.15) lands at z = 3 - 0.15.
  EXPECT_NEAR(states[5].position[2], 2.85, 1e-6);
  EXPECT_NEAR(states[5].position[1], 2.5, 1e-6);
  // The degenerate part: rest rotation identity, so its rotation is the body's.
  EXPECT_NEAR(std::abs(states[4].rotation[1]), 1.0f, 1e-6f);

  World::Impl& impl = world.impl();
  const std::vector<BodyId> ids = world.RagdollParts(handle);
  const auto body = [&](std::size_t i) { return impl.slots[ids[i] & 0xFFFF].body.get(); };
  const auto* capsule = static_cast<const btCapsuleShape*>(body(4)->getCollisionShape());
  EXPECT_NEAR(capsule->getHalfHeight(), 0.01, 1e-9);
  EXPECT_NEAR(capsule->getRadius(), 0.005, 1e-9);
  // Masses (10, 6, 12, 2, 0.01, 2 kg): the massless part's floor of 0.01 kg is raised to an
  // eighth of its parent thigh's, then all are scaled back to the 32.01 kg in all.
  const double scale = 32.01 / 32.75;
  EXPECT_NEAR(1 / body(4)->getInvMass(), 0.75 * scale, 1e-6);
  const auto* thigh = static_cast<const btCapsuleShape*>(body(1)->getCollisionShape());
  EXPECT_NEAR(thigh->getHalfHeight(), 0.25 - 0.08, 1e-6);
  EXPECT_NEAR(1 / body(1)->getInvMass(), 6 * scale, 1e-6);
  EXPECT_EQ(body(1)->getUserIndex(), static_cast<int>(Layer::Ragdoll));
  EXPECT_EQ(body(3)->getUserIndex3(), 3);
  // Parent and child never meet; the arm and the thigh may.
  EXPECT_FALSE(body(1)->checkCollideWith(body(0)));
  EXPECT_FALSE(body(3)->checkCollideWith(body(2)));
  EXPECT_TRUE(body(3)->checkCollideWith(body(1)));
  EXPECT_TRUE(LayersCollide(body(3)->getUserIndex(), body(1)->getUserIndex()));
}

// A root held still and one arm sticking out sideways under gravity.
struct Arm {
  World world{WorldSettings{}};
  RagdollHandle handle = 0;
  Arm() {
    const std::vector<RagdollPart> parts = {Part(255, {0, 2, 0}, {0, 2.4f, 0}, 20),
                                            Part(0, {0, 2.2f, 0}, {0.6f, 2.2f, 0}, 2)};
    handle = Build(world, parts);
  }
  // Tip height of the arm after `ticks` with the arm's joint torque `torque`.
  double Drive(float torque, int ticks) {
    const float torques[2] = {0, torque};
    RagdollTargets targets;
    targets.torques = torques;
    targets.torque_count = 2;
    targets.follow = 1;
    for (int i = 0; i < ticks; ++i) {
      world.DriveRagdoll(handle, targets);
      world.Step();
    }
    BodyState states[2];
    world.ReadRagdoll(handle, states, 2);
    return states[1].position[1];
  }
};

TEST(Ragdoll, JointTorquesHoldTheRestPoseWithinTheirLimit) {
  struct Case {
    std::string name;
    float torque;
    double min_y, max_y;
  };
  // The arm needs about 2 kg * 9.81 * 0.3 m = 5.9 N·m to stay level.
  const std::vector<Case> cases = {{"limp: falls to hang", 0, 0, 1.95},
                                   {"too weak: sags", 2, 0, 2.1},
                                   {"strong: holds level", 50, 2.17, 2.23},
                                   {"450: holds level", 450, 2.18, 2.22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arm arm;
    const double y = arm.Drive(c.torque, 128);
    EXPECT_GE(y, c.min_y);
    EXPECT_LE(y, c.max_y);
  }
}

TEST(Ragdoll, RootFollow) {
  const std::vector<RagdollPart> one = {Part(255, {0, 0, 0}, {0, 0.4f, 0}, 5)};
  struct Case {
    std::string name;
    float follow;
  };
  for (const Case& c : std::vector<Case>{{"1", 1}, {"1.7 acts as 1", 1.7f}}) {
    SCOPED_TRACE(c.name);
    World world(WorldSettings{});
    const RagdollHandle h = Build(world, one);
    RagdollTargets t;
    t.root_position = {3, 4, 5};
    t.root_rotation = {0, 0, 2, 0};  // normalised before use: a half turn about Z
    t.follow = c.follow;
    world.DriveRagdoll(h, t);
    world.Step();
    const BodyState s = ReadRoot(world, h);
    EXPECT_NEAR(s.position[0], 3, 1e-6);
    EXPECT_NEAR(s.position[1], 4 - 0.2, 1e-6);  // the centre hangs below, turned over
    EXPECT_NEAR(s.position[2], 5, 1e-6);
    EXPECT_NEAR(std::abs(s.rotation[2]), 1.0f, 1e-5f);
    // Let go: dynamic again, it falls.
    t.follow = 0;
    world.DriveRagdoll(h, t);
    for (int i = 0; i < 32; ++i) world.Step();
    EXPECT_LT(ReadRoot(world, h).position[1], 4 - 0.2 - 1.0);
  }
  {
    SCOPED_TRACE("0.5 closes half the gap in one step's velocity");
    World world(WorldSettings{});
    const RagdollHandle h = Build(world, one, {0, 10, 0});
    RagdollTargets t;
    t.root_position = {1, 10, 0};
    t.follow = 0.5f;
    world.DriveRagdoll(h, t);
    const BodyState s = ReadRoot(world, h);
    EXPECT_NEAR(s.linear_velocity[0], 0.5f * 64, 1e-3f);
    EXPECT_NEAR(s.linear_velocity[1], 0, 1e-3f);
  }
  {
    SCOPED_TRACE("-3 acts as 0: free fall, no velocity set");
    World world(WorldSettings{});
    const RagdollHandle h = Build(world, one, {0, 10, 0});
    RagdollTargets t;
    t.root_position = {100, 10, 0};
    t.follow = -3;
    world.DriveRagdoll(h, t);
    EXPECT_EQ(ReadRoot(world, h).linear_velocity[0], 0.0f);
    world.Step();
    EXPECT_LT(ReadRoot(world, h).position[1], 10.2);
  }
}

// Eight bodies going down and up on a field and four walking characters: the hash of every
// part and character state over 600 ticks.
std::uint64_t RunAndHash(jobs::Scheduler* scheduler) {
  WorldSettings settings;
  settings.jobs = scheduler;
  World world(settings);
  constexpr std::uint32_t kSide = 33;
  std::vector<float> heights(kSide * kSide);
  for (std::uint32_t j = 0; j < kSide; ++j) {
    for (std::uint32_t i = 0; i < kSide; ++i) heights[j * kSide + i] = 0.4f * std::sin(0.3f * i) * std::cos(0.2f * j);
  }
  world.AddBody(World::HeightFieldShape(HeightFieldDesc{heights.data(), heights.size(), kSide, {1, 1, 1}}),
                {-16, 0, -16}, 0, {0, 0, 0, 1});
  const std::vector<RagdollPart> body = Body();
  const float torques[4] = {0, 40, 60, 10};
  std::vector<RagdollHandle> ragdolls(8, 0);
  std::vector<CharacterHandle> characters;
  std::vector<CharacterState> walkers(4);
  for (int c = 0; c < 4; ++c) {
    CharacterDesc desc;
    desc.position = {c * 3.0 - 6, 1.5, -8};
    desc.inner_body = 1;
    characters.push_back(world.AddCharacter(desc));
    walkers[c].position = desc.position;
  }
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  std::vector<BodyState> parts(4);
  for (int tick = 0; tick < 600; ++tick) {
    for (int b = 0; b < 8; ++b) {
      const int phase = (tick + b * 37) % 200;  // down for 120 ticks, getting up, up, released
      const std::array<double, 3> at{b * 3.0 - 12, 1.0, 4.0 + (b % 3)};
      if (phase == 0 && ragdolls[b] == 0) ragdolls[b] = Build(world, body, at, {0, 0.38268343f, 0, 0.92387953f});
      if (phase == 190 && ragdolls[b] != 0) {
        world.RemoveRagdoll(ragdolls[b]);
        ragdolls[b] = 0;
      }
      if (ragdolls[b] == 0) continue;
      RagdollTargets t;
      t.root_position = at;
      t.torques = torques;
      t.torque_count = phase < 120 ? 1 : 4;
      t.follow = phase < 120 ? 0.0f : std::min(1.0f, float(phase - 119) / 40.0f);
      world.DriveRagdoll(ragdolls[b], t);
    }
    world.Step();
    for (int c = 0; c < 4; ++c) {
      const float a = 0.03f * float(tick) + float(c);
      const float fall = (walkers[c].ground == 0 ? 0.0f : walkers[c].velocity[1]) - 9.81f / 64;
      walkers[c] = world.UpdateCharacter(characters[c], walkers[c], {2 * std::cos(a), fall, 2 * std::sin(a)});
      XXH3_64bits_update(state, walkers[c].position.data(), sizeof(walkers[c].position));
      XXH3_64bits_update(state, &walkers[c].ground, 1);
    }
    for (const RagdollHandle h : ragdolls) {
      XXH3_64bits_update(state, &h, sizeof(h));
      if (h == 0) continue;
      world.ReadRagdoll(h, parts.data(), parts.size());
      for (const BodyState& s : parts) {
        XXH3_64bits_update(state, s.position.data(), sizeof(s.position));
        XXH3_64bits_update(state, s.rotation.data(), sizeof(s.rotation));
        XXH3_64bits_update(state, s.linear_velocity.data(), sizeof(s.linear_velocity));
        XXH3_64bits_update(state, s.angular_velocity.data(), sizeof(s.angular_velocity));
      }
    }
  }
  const std::uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

TEST(Ragdoll, RagdollsAndCharactersAreTheSameOnEveryPoolAndEveryRun) {
  TestPool one(1);
  TestPool fourteen(14);
  const std::uint64_t reference = RunAndHash(one.scheduler());
  for (jobs::Scheduler* scheduler : {one.scheduler(), fourteen.scheduler(), fourteen.scheduler()}) {
    EXPECT_EQ(RunAndHash(scheduler), reference);
  }
}

}  // namespace
}  // namespace kemlin::physics
