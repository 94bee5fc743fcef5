// Ragdolls: a tick of 50 driven ragdolls of 14 parts on a height field plus 64 character
// updates, beside the 15.625 ms tick; and the step of the same ragdolls beside the same
// bodies and joints in the plain library (no joint drive there: the library has none).

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/physics/api/physics.h"
#include "engine/physics/internal/ragdoll.h"
#include "engine/physics/internal/world_impl.h"

namespace kemlin::physics {
namespace {

constexpr int kSide = 65;
constexpr int kRagdolls = 50;
constexpr int kCharacters = 64;
constexpr int kTicks = 256;

RagdollPart P(std::uint8_t parent, std::array<float, 3> joint, std::array<float, 3> tip, float radius, float mass) {
  RagdollPart p;
  p.parent = parent;
  p.joint = joint;
  p.tip = tip;
  p.radius_m = radius;
  p.mass_kg = mass;
  p.swing_deg = 40;
  p.twist_deg = 20;
  return p;
}

// A 75 kg human of 14 parts, standing, feet at 0.
std::vector<RagdollPart> Human() {
  return {P(255, {0, 0.95f, 0}, {0, 1.1f, 0}, 0.12f, 11),      P(0, {0, 1.1f, 0}, {0, 1.3f, 0}, 0.11f, 9),
          P(1, {0, 1.3f, 0}, {0, 1.5f, 0}, 0.13f, 12),         P(2, {0, 1.5f, 0}, {0, 1.75f, 0}, 0.1f, 5),
          P(2, {0.2f, 1.45f, 0}, {0.45f, 1.45f, 0}, 0.05f, 2), P(4, {0.45f, 1.45f, 0}, {0.7f, 1.45f, 0}, 0.04f, 1.5f),
          P(2, {-0.2f, 1.45f, 0}, {-0.45f, 1.45f, 0}, 0.05f, 2), P(6, {-0.45f, 1.45f, 0}, {-0.7f, 1.45f, 0}, 0.04f, 1.5f),
          P(0, {0.1f, 0.95f, 0}, {0.1f, 0.5f, 0}, 0.07f, 8),   P(8, {0.1f, 0.5f, 0}, {0.1f, 0.08f, 0}, 0.05f, 4),
          P(9, {0.1f, 0.08f, 0}, {0.1f, 0.05f, 0.18f}, 0.04f, 1), P(0, {-0.1f, 0.95f, 0}, {-0.1f, 0.5f, 0}, 0.07f, 8),
          P(11, {-0.1f, 0.5f, 0}, {-0.1f, 0.08f, 0}, 0.05f, 4), P(12, {-0.1f, 0.08f, 0}, {-0.1f, 0.05f, 0.18f}, 0.04f, 1)};
}

struct Scene {
  World world{WorldSettings{}};
  std::vector<float> heights;
  std::vector<RagdollHandle> ragdolls;
  std::vector<CharacterHandle> characters;
  std::vector<CharacterState> states;
  std::vector<float> torques;

  explicit Scene(bool with_characters) {
    heights.resize(kSide * kSide);
    for (int j = 0; j < kSide; ++j) {
      for (int i = 0; i < kSide; ++i) heights[j * kSide + i] = 0.6f * std::sin(0.2f * i) * std::cos(0.15f * j);
    }
    world.AddBody(World::HeightFieldShape(HeightFieldDesc{heights.data(), heights.size(), kSide, {1, 1, 1}}),
                  {-32, 0, -32}, 0, {0, 0, 0, 1});
    const std::vector<RagdollPart> human = Human();
    for (int r = 0; r < kRagdolls; ++r) {
      const double x = (r % 10) * 5.0 - 24;
      const double z = (r / 10) * 5.0 - 12;
      // Lying down: a quarter turn about X.
      ragdolls.push_back(world.BuildRagdoll(
          RagdollDesc{human.data(), human.size(), {x, 1.5, z}, {0.70710678f, 0, 0, 0.70710678f}, 20, 1}));
    }
    for (const RagdollPart& part : human) torques.push_back(0.15f * 450.0f * part.mass_kg / 75.0f);
    for (int c = 0; with_characters && c < kCharacters; ++c) {
      CharacterDesc desc;
      desc.position = {(c % 8) * 6.0 - 22, 2.0, (c / 8) * 6.0 - 22};
      desc.inner_body = 1;
      characters.push_back(world.AddCharacter(desc));
      CharacterState state;
      state.position = desc.position;
      states.push_back(state);
    }
  }

  void Tick(int tick) {
    RagdollTargets targets;
    targets.torques = torques.data();
    targets.torque_count = torques.size();
    for (const RagdollHandle h : ragdolls) world.DriveRagdoll(h, targets);
    world.Step();
    for (std::size_t c = 0; c < characters.size(); ++c) {
      const float a = 0.05f * float(tick) + float(c);
      const float fall = (states[c].ground == 0 ? 0.0f : states[c].velocity[1]) - 9.81f / 64;
      states[c] = world.UpdateCharacter(characters[c], states[c], {3 * std::cos(a), fall, 3 * std::sin(a)});
    }
  }
};

void BM_RagdollTickOurs(benchmark::State& state) {
  Scene scene(true);
  int tick = 0;
  for (auto _ : state) scene.Tick(tick++);
  state.counters["tick_budget_ms"] = 15.625;
}
BENCHMARK(BM_RagdollTickOurs)->Iterations(kTicks)->Unit(benchmark::kMillisecond);

void BM_RagdollStepOurs(benchmark::State& state) {
  Scene scene(false);
  int tick = 0;
  for (auto _ : state) scene.Tick(tick++);
}
BENCHMARK(BM_RagdollStepOurs)->Iterations(kTicks)->Unit(benchmark::kMillisecond);

// The same bodies (shapes, poses, masses) and joints (frames, limits) in a plain world.
struct PlainRagdolls {
  PlainRagdolls() {
    InitPhysicsLibrary();
    world.setGravity(btVector3(0, -9.81, 0));
    World::Impl& impl = source.world.impl();
    std::vector<btRigidBody*> map(impl.slots.size(), nullptr);
    for (std::size_t i = 0; i < impl.slots.size(); ++i) {
      const btRigidBody* from = impl.slots[i].body.get();
      if (from == nullptr || from->getUserIndex() == static_cast<int>(Layer::Character)) continue;
      const btScalar mass = from->getInvMass() > 0 ? 1 / from->getInvMass() : 0;
      btVector3 inertia(0, 0, 0);
      if (mass > 0) {
        const btVector3 inv = from->getInvInertiaDiagLocal();
        inertia = btVector3(1 / inv.x(), 1 / inv.y(), 1 / inv.z());
      }
      btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, const_cast<btCollisionShape*>(from->getCollisionShape()),
                                                    inertia);
      info.m_startWorldTransform = from->getWorldTransform();
      info.m_friction = 0.2;
      info.m_linearDamping = 0.05;
      info.m_angularDamping = 0.05;
      bodies.push_back(std::make_unique<btRigidBody>(info));
      world.addRigidBody(bodies.back().get());
      map[i] = bodies.back().get();
    }
    for (const auto& ragdoll : impl.ragdolls) {
      for (const RagdollJoint& joint : ragdoll->joints) {
        btConeTwistConstraint& c = *joint.constraint;
        btRigidBody* a = map[ragdoll->parts[joint.parent] & 0xFFFF];
        btRigidBody* b = map[ragdoll->parts[joint.child] & 0xFFFF];
        auto copy = std::make_unique<btConeTwistConstraint>(*a, *b, c.getAFrame(), c.getBFrame());
        copy->setLimit(c.getSwingSpan1(), c.getSwingSpan2(), c.getTwistSpan());
        world.addConstraint(copy.get(), true);
        joints.push_back(std::move(copy));
      }
    }
  }
  ~PlainRagdolls() {
    for (auto& joint : joints) world.removeConstraint(joint.get());
    for (auto& body : bodies) world.removeRigidBody(body.get());
  }

  Scene source{false};  // owns the shapes the plain bodies share
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<std::unique_ptr<btConeTwistConstraint>> joints;
};

void BM_RagdollStepPlainLibrary(benchmark::State& state) {
  PlainRagdolls scene;
  for (auto _ : state) scene.world.stepSimulation(1.0 / 64, 0);
}
BENCHMARK(BM_RagdollStepPlainLibrary)->Iterations(kTicks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kemlin::physics
