#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ragdoll/api/ragdoll.h"

namespace kemlin::ragdoll {
namespace {

body::RestPart Rest(std::uint32_t parent, float mass, float share) {
  body::RestPart part;
  part.parent = parent;
  part.mass_kg = mass;
  part.motor_share = share;
  return part;
}

TEST(RagdollDrive, GetUpAndReleaseTimeline) {
  const Tuning tuning;
  RagdollBody ragdoll;  // as spawned: Up, 0 ticks
  const int kT = 50;    // the down bit clears here
  bool released = false;
  int released_at = -1;
  for (int tick = 0; tick < kT + 300 && !released; ++tick) {
    const bool down = tick < kT;
    // Release runs before the drive in the tick.
    if (tick > 0 && !KeepRagdoll(ragdoll, true, nullptr, down, tuning)) {
      released = true;
      released_at = tick;
      break;
    }
    StepState(ragdoll, down, tuning);
    const float follow = FollowFactor(ragdoll, tuning);
    if (tick < kT) {
      ASSERT_EQ(ragdoll.state, std::uint8_t(RagdollState::Down)) << tick;
      EXPECT_EQ(ragdoll.ticks, std::uint32_t(tick)) << tick;
      EXPECT_EQ(follow, 0.0f);
    } else if (tick <= kT + 96) {
      const int n = tick - kT;
      ASSERT_EQ(ragdoll.state, std::uint8_t(RagdollState::GettingUp)) << tick;
      EXPECT_EQ(ragdoll.ticks, std::uint32_t(n));
      EXPECT_FLOAT_EQ(follow, std::min((n + 1) / 96.0f, 1.0f)) << tick;
    } else {
      ASSERT_EQ(ragdoll.state, std::uint8_t(RagdollState::Up)) << tick;
      EXPECT_EQ(ragdoll.ticks, std::uint32_t(tick - kT - 97));
      EXPECT_EQ(follow, 1.0f);
    }
  }
  EXPECT_EQ(released_at, kT + 226);
}

TEST(RagdollDrive, StateEdges) {
  Tuning instant;
  instant.get_up_ticks = 0;
  RagdollBody r;
  r.state = std::uint8_t(RagdollState::Down);
  r.ticks = 7;
  StepState(r, false, instant);
  EXPECT_EQ(r.state, std::uint8_t(RagdollState::GettingUp));
  EXPECT_EQ(FollowFactor(r, instant), 1.0f);  // (0 + 1) / 0 in floating point, capped
  StepState(r, false, instant);
  EXPECT_EQ(r.state, std::uint8_t(RagdollState::Up));
  // Down again while getting up: Down with 0 ticks.
  const Tuning tuning;
  RagdollBody g;
  g.state = std::uint8_t(RagdollState::GettingUp);
  g.ticks = 40;
  StepState(g, true, tuning);
  EXPECT_EQ(g.state, std::uint8_t(RagdollState::Down));
  EXPECT_EQ(g.ticks, 0u);
}

TEST(RagdollDrive, JointTorqueTable) {
  const Tuning tuning;
  // 75 kg: a joint of motor_share 1 gets 6 x 75 = 450 N m at full health.
  const std::vector<body::RestPart> layout = {Rest(255, 30, 0), Rest(0, 25, 1), Rest(0, 20, 0.5f)};
  body::PartDamage broken;
  broken.lost[1] = 1000000;
  body::PartDamage half;
  half.lost[2] = 500000;
  const std::uint8_t up = 0, down = body::kDown, dead = body::kDead, both = body::kDown | body::kDead;
  struct Case {
    std::string name;
    const std::uint8_t* flags;
    const body::PartDamage* damage;
    std::array<float, 3> expected;
  };
  const std::vector<Case> cases = {
      {"no limits, no damage", nullptr, nullptr, {0, 450, 225}},
      {"neither bit", &up, nullptr, {0, 450, 225}},
      {"down keeps 0.15", &down, nullptr, {0, 67.5f, 33.75f}},
      {"dead is limp", &dead, nullptr, {0, 0, 0}},
      {"dead wins over down", &both, nullptr, {0, 0, 0}},
      {"a broken part has no torque, the others keep theirs", nullptr, &broken, {0, 0, 225}},
      {"half damage halves", nullptr, &half, {0, 450, 112.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<float, kMaxRagdollLayoutParts> torques{};
    ASSERT_EQ(JointTorques(layout, c.flags, c.damage, tuning, torques), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(torques[i], c.expected[i], 1e-3f) << i;
  }
  // Only the first 32 parts get torques.
  std::vector<body::RestPart> big(40, Rest(0, 1, 1));
  std::array<float, kMaxRagdollLayoutParts> torques{};
  EXPECT_EQ(JointTorques(big, nullptr, nullptr, tuning, torques), 32u);
  EXPECT_FLOAT_EQ(torques[31], 6.0f * 40);
}

TEST(RagdollDrive, KeepTable) {
  const Tuning tuning;  // max_level 0, release after 128 ticks up
  RagdollBody up_long;
  up_long.ticks = 128;
  RagdollBody up_short;
  up_short.ticks = 127;
  RagdollBody lying;
  lying.state = std::uint8_t(RagdollState::Down);
  const std::uint8_t near = 0, far = 1;
  struct Case {
    std::string name;
    const RagdollBody* body;
    bool plan;
    const std::uint8_t* level;
    bool down;
    bool keep;
  };
  const std::vector<Case> cases = {
      {"up long enough: released", &up_long, true, nullptr, false, false},
      {"up not long enough: kept", &up_short, true, nullptr, false, true},
      {"up long but down again: kept", &up_long, true, nullptr, true, true},
      {"lying near: kept", &lying, true, &near, true, true},
      {"lying beyond max_level: released even while dead", &lying, true, &far, true, false},
      {"no plan: released", &lying, false, &near, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KeepRagdoll(*c.body, c.plan, c.level, c.down, tuning), c.keep);
  }
}

TEST(RagdollDrive, RestPartsCopyFieldByField) {
  body::RestPart rest;
  rest.parent = 3;
  rest.joint[0] = 1;
  rest.joint[1] = 2;
  rest.joint[2] = 3;
  rest.tip[1] = -4;
  rest.radius_m = 0.1f;
  rest.mass_kg = 5;
  rest.swing_deg = 30;
  rest.twist_deg = 10;
  rest.motor_share = 0.7f;
  const physics::RagdollPart part = ToRagdollPart(rest);
  EXPECT_EQ(part.parent, 3);
  EXPECT_EQ(part.joint, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(part.tip, (std::array<float, 3>{0, -4, 0}));
  EXPECT_EQ(part.radius_m, 0.1f);
  EXPECT_EQ(part.mass_kg, 5.0f);
  EXPECT_EQ(part.swing_deg, 30.0f);
  EXPECT_EQ(part.twist_deg, 10.0f);
  rest.parent = body::kNoParent;
  EXPECT_EQ(ToRagdollPart(rest).parent, 255);
}

}  // namespace
}  // namespace kemlin::ragdoll
